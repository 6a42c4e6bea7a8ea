/*
 * Checks the diagnosis package from the choice of log files through the 7z and its summary to the
 * upload, the once-a-minute start and the cleanup after a killed run. Most tests use a fixture
 * that describes a machine and keeps its files under one prefix folder, then compare whole lists,
 * so an extra entry fails as surely as a missing one. The clock, worker and size bounds are
 * process-wide hooks: a test that sets one must put the default back, and must first wait for
 * workers that still use its local variables.
 */
#include "src/common/feedback/diagnosis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "src/common/base/deployment.h"
#include "src/common/base/logger.h"
#include "src/common/base/registry_values.h"
#include "src/common/env/graphic_info.h"
#include "src/common/env/system_probes.h"
#include "src/common/env/testing/machine.h"
#include "src/common/env/wmi.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/testing/journal_files.h"
#include "src/platform/text.h"
#include "src/testing/test_support.h"

namespace feedback {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

constexpr char kDeviceId[] = "0123456789abcdef0123456789abcdef";

// Gives each test a described machine with a known device id and no journal. Windows paths of the
// product are mapped to real files through Host, so the tests can plant and inspect them directly.
class DiagnosisTest : public ::testing::Test {
 protected:
  // The fixed id makes the remote paths and the GUID line of the summary predictable.
  void SetUp() override {
    env::SetPharoxDeviceIdProvider([] { return std::string(kDeviceId); });
    Describe("");
  }

  // system.json: no OpenGL context, the journal of journal_dir (an empty folder: none), memory.
  void Describe(const std::string& journal_dir) {
    // The folder is created in both cases; left empty, it makes the event log exports fail, which
    // several tests count on.
    fs::path dir = journal_dir.empty() ? machine_.prefix() / "no-journal" : fs::path(journal_dir);
    fs::create_directories(dir);
    // The sizes show the rounding of the memory text: 8 GiB plus one byte must read 9GB, and 7 *
    // 2^29 bytes, or 3.5 GiB, must read 3GB.
    nlohmann::json j = {{"opengl", nullptr},
                        {"journal_directory", dir.string()},
                        {"total_memory_bytes", (8ULL << 30) + 1},
                        {"available_memory_bytes", (7ULL << 29)}};
    env::testing::DescribeMachine(j.dump());
  }

  // Only for paths that are known to map: the optional is dereferenced without a check.
  fs::path Host(const std::wstring& p) const { return *platform::ToHostPath(p); }
  base::ProductLocations& Loc() const { return base::ProductLocations::Instance(); }

  // Creates missing parent folders first, so a test can name a deep path in one call; a file that
  // exists is overwritten.
  void Write(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // Needed before BuildDiagnosisPackage can succeed;
  // WithoutPluginNothingIsPackedAndFailedExportsOnlyPrintALine covers the case without it.
  void InstallPlugin() {
    fs::copy_file(SEVENZIP_PLUGIN_PATH,
                  Host(Loc().GetTempFolder(base::kTempInstallResources)) / "7za.dll");
  }

  // Has the name form that StartDiagnosisUpload gives its archives, so the work folder and the
  // cleanup patterns fit it too.
  std::wstring ArchivePath() const {
    return Loc().GetTempFolder(base::kTempRoot) + L"\\NimbrelDiagnosis-17972213400000000.7z";
  }

  // Entry names of a 7z as the 7-Zip command line lists them.
  static std::vector<std::string> ArchiveNames(const fs::path& archive) {
    // -slt prints each property on a line of its own and -ba drops the header, so a "Path = " line
    // stands for an entry and not for the archive itself.
    auto r = testing_support::RunCommand("7zz l -slt -ba '" + archive.string() + "'");
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> names;
    std::istringstream in(r.output);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Path = ", 0) == 0)
        names.push_back(line.substr(7));
    }
    return names;
  }

  env::testing::MachineTest machine_;
};

// Five files go in, and a.txt is the one whose name is not accepted. The file four levels down
// shows that the walk is recursive and that the folders vanish from the archive name:
// deep/er/d.log becomes "[p]d.log".
TEST_F(DiagnosisTest, CollectsAcceptedFilesFlatWithThePrefixAndSkipsLinks) {
  const fs::path src = machine_.prefix() / "src";
  for (const char* name : {"a.txt", "b.log", "tombstone_01", "c.xlog", "deep/er/d.log"})
    Write(src / name, name);
  // Lies outside src and can be reached only through the two links. The folder link points at a
  // parent of src, so a walk that followed it would also come round to src again.
  Write(machine_.prefix() / "secret.log");
  fs::create_symlink(machine_.prefix() / "secret.log", src / "link.log");
  fs::create_directory_symlink(machine_.prefix(), src / "up");

  std::map<std::string, fs::path> found;
  const std::wstring w = platform::ToWindowsPath(src);
  // Besides the folder, a source may be a single file. An unaccepted file, a link given directly
  // and a missing path must each yield nothing, and none of them may throw.
  for (const auto& [source, prefix] :
       std::vector<std::pair<std::wstring, std::wstring>>{{w, L"[p]"},
                                                          {w + L"\\b.log", L"[file]"},
                                                          {w + L"\\a.txt", L"[file]"},
                                                          {w + L"\\link.log", L"[link]"},
                                                          {w + L"\\missing", L"[m]"}}) {
    for (const PackageFile& f : CollectLogSource(source, prefix)) {
      // A failed insertion means that two collected files got the same archive name.
      EXPECT_TRUE(found.emplace(f.name, f.source).second) << f.name;
      EXPECT_EQ(f.size, fs::file_size(f.source));
    }
  }

  // Named flat, but read where they lie: nothing is copied anywhere.
  EXPECT_THAT(found, UnorderedElementsAreArray(
                         std::map<std::string, fs::path>{{"[p]b.log", src / "b.log"},
                                                         {"[p]tombstone_01", src / "tombstone_01"},
                                                         {"[p]c.xlog", src / "c.xlog"},
                                                         {"[p]d.log", src / "deep/er/d.log"},
                                                         {"[file]b.log", src / "b.log"}}));
}

// Plants one file for each kind of log source, next to files that must stay out, and compares the
// complete list of archive names.
TEST_F(DiagnosisTest, PackageHoldsSummaryEventLogsProductLogsAndSmallExtras) {
  const auto now = std::chrono::system_clock::now();
  // One kernel entry and, below, one entry in the user's own journal, so that both event logs have
  // something to export.
  ASSERT_TRUE(platform::testing::WriteJournal(
      machine_.prefix() / "journal", {{now, {{"MESSAGE", "kernel"}, {"_TRANSPORT", "kernel"}}}}));
  ASSERT_TRUE(platform::testing::WriteJournal(
      machine_.prefix() / "journal",
      {{now, {{"MESSAGE", "app"}, {"_TRANSPORT", "journal"}, {"_UID", std::to_string(getuid())}}}},
      "user-" + std::to_string(getuid()) + ".journal"));
  Describe((machine_.prefix() / "journal").string());
  InstallPlugin();
  const fs::path store = Host(Loc().GetComponentFolder(base::kComponentStore));
  Write(store / "5.1.2.3/logs/store.log");
  Write(store / "5.1.2.3/logs/a.txt");
  Write(store / "tmp/logs/stale.log");
  Write(Host(Loc().GetTempFolder(base::kTempRoot)) / "nimbrel_install.log");
  Write(Host(Loc().GetDataPath()) / "Component/engine/logs/setup.log");
  // Has no extension at all, yet is expected in the package.
  Write(Host(Loc().GetUserFolder(base::kUserContextMenu)) / "context_menu_1");
  const fs::path extras = machine_.prefix() / "extras";
  Write(extras / "small.dmp", "dump");
  Write(extras / "limit.dmp");
  fs::resize_file(extras / "limit.dmp", 0x3200000);  // sparse: 50 MiB is already too big
  fs::create_directories(extras / "folder.dmp");

  // Only small.dmp is packed. The file at the size limit, the folder with a file-like name and the
  // missing path are skipped, and the build still succeeds.
  ASSERT_TRUE(BuildDiagnosisPackage(
      ArchivePath(),
      {platform::ToWindowsPath(extras / "small.dmp"), platform::ToWindowsPath(extras / "limit.dmp"),
       platform::ToWindowsPath(extras / "folder.dmp"),
       platform::ToWindowsPath(extras / "missing.dmp")}));

  EXPECT_THAT(ArchiveNames(Host(ArchivePath())),
              UnorderedElementsAreArray(
                  {"diagnosis.log", "Application.evtx", "System.evtx", "[nimbrel-5.1.2.3]store.log",
                   "[temp-install]nimbrel_install.log", "[setup-engine]setup.log",
                   "[context_menu]context_menu_1", "small.dmp"}));
  // The work folder beside the archive is gone once the package is written.
  EXPECT_FALSE(fs::exists(Host(Loc().GetTempFolder(base::kTempRoot)) / "NimbrelDiagnosis"));
}

TEST_F(DiagnosisTest, WithoutPluginNothingIsPackedAndFailedExportsOnlyPrintALine) {
  // A filled work folder from an earlier run: it must be gone afterwards even though the build
  // fails.
  Write(Host(Loc().GetTempFolder(base::kTempRoot)) / "NimbrelDiagnosis/old/file.log");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(BuildDiagnosisPackage(ArchivePath(), {}));
  const std::string out = ::testing::internal::GetCapturedStdout();
  // One line for each of the two event logs, as the fixture's journal folder is empty. The exports
  // run before the missing plugin ends the build.
  EXPECT_EQ(out,
            "EvtExportLog failed for initial export with 2.\n"
            "EvtExportLog failed for initial export with 2.\n");
  EXPECT_FALSE(fs::exists(Host(ArchivePath())));
  EXPECT_FALSE(fs::exists(Host(Loc().GetTempFolder(base::kTempRoot)) / "NimbrelDiagnosis"));
}

// Every value under its own label: distinct versions show a swap.
TEST_F(DiagnosisTest, SummaryLinesInOrder) {
  // Mode 2 must come out as the text "低" in the summary.
  base::WriteRegQword(base::Hive::kCurrentUser, L"SOFTWARE\\Zedmont\\Nimbrel\\Settings\\Common",
                      L"PerformanceMode", 2);
  // The main version lives in the machine hive under the root key, while the component versions
  // below live in the user hive under a key of their own.
  base::WriteRegText(base::Hive::kLocalMachine, Loc().root_key(), L"Version", L"9.8.7.6");
  for (const auto& [type, version] :
       {std::pair{base::kComponentStore, L"5.1.2.3"}, std::pair{base::kComponentImage, L"3.0.0.1"},
        std::pair{base::kComponentBox, L"2.0.0.7"}}) {
    base::WriteRegText(base::Hive::kCurrentUser, Loc().GetRegistryKey(type), L"Version", version);
  }
  // A running "NimbrelStore.exe": a copy of sleep under the product's name.
  const fs::path exe = machine_.prefix() / "NimbrelStore.exe";
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
  uint32_t error = 0;
  auto store = platform::StartHostProcess(exe, {"NimbrelStore.exe", "30"}, {}, &error);
  ASSERT_TRUE(store) << error;
  // WriteDiagnosisLog does not create its folder, so it has to be here beforehand.
  const fs::path work = machine_.prefix() / "work";
  fs::create_directories(work);

  WriteDiagnosisLog(platform::ToWindowsPath(work));
  // Only now, since the process must still run while its usage and memory are measured.
  store->Terminate();

  std::vector<std::string> lines;
  std::istringstream in(testing_support::ReadFileText(work / "diagnosis.log"));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  // The expected values come from the same probes as the summary, so the test holds on any host.
  // What it checks is the label, place and order of each value, not the probes.
  std::string brand;
  env::GetCpuInfo(&brand);
  // A set for the GPU section, which is sorted and free of duplicates, and a list for the graphics
  // entry, which names each card in the order found.
  std::set<std::string> adapters;
  std::vector<std::string> cards;
  for (const env::DisplayDevice& d : env::EnumerateDisplayDevices()) {
    if (!d.description.empty())
      adapters.insert(platform::WideToUtf8(d.description));
    cards.push_back(platform::WideToUtf8(d.description + L"(" + d.driver_date + L")"));
  }
  const auto u8 = [](const std::wstring& w) { return platform::WideToUtf8(w); };
  std::vector<std::string> expected = {"CPU: " + brand, "windows version: 10.0.19045", "GPU: "};
  expected.insert(expected.end(), adapters.begin(), adapters.end());
  for (const std::string& line :
       {std::string("MainVersion: 9.8.7.6"), std::string("NimbrelVersion: 5.1.2.3"),
        std::string("ImageVersion: 3.0.0.1"), std::string("NboxVersion: 2.0.0.7"),
        std::string("GUID: ") + kDeviceId, std::string("ChannelId: 2000"),
        std::string("env detect desc: "), "操作系统: " + u8(env::GetWindowsDisplayName()),
        "CPU型号: " +
            u8(env::WmiQueryString(L"SELECT * FROM Win32_Processor", L"Name").value_or(L"")),
        "主板: " +
            u8(env::WmiQueryString(L"SELECT * FROM Win32_BaseBoard", L"Product").value_or(L"")),
        std::string("内存: 3GB（可用）/ 9GB（总内存）")}) {
    expected.push_back(line);
  }
  // The cards form one value with line breaks, so the label stands only before the first; without
  // cards the label is left with an empty value.
  for (size_t i = 0; i < cards.size(); ++i)
    expected.push_back((i == 0 ? "显卡型号: " : "") + cards[i]);
  if (cards.empty())
    expected.push_back("显卡型号: ");
  // The OpenGL version is empty because the fixture describes no context. The two programs that
  // are not running still get a line, with usage -1 and no memory.
  for (const std::string& line :
       {std::string("OpenGL版本: "), std::string("Pelivo版本: 9.8.7.6"),
        "Pelivo路径: " + u8(Loc().GetVersionedFolder(base::kComponentStore)),
        std::string("性能配置: 低"), std::string("NBoxHeadless.exe cpu:-1 private memory:0"),
        std::string("Nimbrel.exe cpu:-1 private memory:0")}) {
    expected.push_back(line);
  }
  // The last two lines hold measured figures and are parsed on their own below. The assertion also
  // guards the indexing from the end.
  ASSERT_EQ(lines.size(), expected.size() + 2)
      << testing_support::ReadFileText(work / "diagnosis.log");
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.end() - 2), expected);
  // The running store: a measured usage (a sleeping process uses next to none) and its memory.
  int usage = -1;
  long long kib = 0;
  // A result of 2 means that the name matched and both numbers were read.
  ASSERT_EQ(sscanf(lines[lines.size() - 2].c_str(), "NimbrelStore.exe cpu:%d private memory:%lld",
                   &usage, &kib),
            2);
  EXPECT_GE(usage, 0);
  EXPECT_LE(usage, 1);
  EXPECT_GT(kib, 0);
  int system_usage = -1;
  ASSERT_EQ(sscanf(lines.back().c_str(), "system cpu usage:%d", &system_usage), 1);
  EXPECT_GE(system_usage, 0);
  EXPECT_LE(system_usage, 100);
}

// Each card by its name and driver date.
TEST_F(DiagnosisTest, GraphicsEntryNamesEachCardWithItsDriverDate) {
  // Replaces the fixture's description with two cards whose names and dates differ, so that a date
  // paired with the wrong card would show.
  nlohmann::json j = {{"opengl", nullptr},
                      {"display_adapters",
                       {{{"hardware_id", "PCI\\VEN_10DE&DEV_2484"},
                         {"description", "NVIDIA Corporation GA104 [GeForce RTX 3070]"},
                         {"driver_date", "3-15-2023"}},
                        {{"hardware_id", "PCI\\VEN_8086&DEV_3E9B"},
                         {"description", "Intel Corporation CoffeeLake-H GT2 [UHD Graphics 630]"},
                         {"driver_date", "11-3-2020"}}}}};
  env::testing::DescribeMachine(j.dump());
  std::map<std::wstring, std::wstring> description;
  for (const auto& [label, value] : BuildEnvironmentDescription())
    description[label] = value;
  // The line break stands only between cards, not after the last one, and the cards keep the order
  // of the description.
  EXPECT_EQ(platform::WideToUtf8(description[L"显卡型号"]),
            "NVIDIA Corporation GA104 [GeForce RTX 3070](3-15-2023)\n"
            "Intel Corporation CoffeeLake-H GT2 [UHD Graphics 630](11-3-2020)");
}

// The date of the remote path is the local one: on either side of UTC's date.
TEST_F(DiagnosisTest, RemotePathDateIsTheLocalDate) {
  constexpr int64_t k0409Utc = 17972213400000000;  // 2026-12-14 04:09 UTC in 100-ns units
  // The file name is the plain time value, so it stays the same in each zone while the date
  // folders move.
  const std::string dir = std::string("/") + kDeviceId + "/17972213400000000.7z";
  // In a POSIX TZ value the sign counts hours west of UTC. WEST+10 is ten hours behind, so 04:09
  // becomes 18:09 of the day before; EAST-21 is 21 hours ahead, which gives 01:09 of the next day.
  for (const auto& [tz, date] :
       {std::pair{"UTC0", "2026/12/14"}, std::pair{"WEST+10", "2026/12/13"},
        std::pair{"EAST-21", "2026/12/15"}}) {
    testing_support::ScopedEnvVar zone("TZ", tz);
    // Makes the C library take over the changed TZ.
    tzset();
    EXPECT_EQ(BuildRemotePath(k0409Utc), std::string("nimbrel/diagnosis/") + date + dir) << tz;
  }
  // The loop's variable has been put back by now; the C library has to read it again, or later
  // tests would run in the last zone.
  tzset();
}

// Drives the clock by hand through five starts and looks at which of them reach the worker. The
// zone is pinned to UTC because the date in the remote path is the local one.
TEST_F(DiagnosisTest, StartsAtMostOncePerMinute) {
  testing_support::ScopedEnvVar tz("TZ", "UTC");
  tzset();
  int64_t now = 17972213400000000;  // 2026-12-14 04:09 UTC in 100-ns units
  // Holds a reference to a local variable, so the hook must be taken out before the test returns.
  SetDiagnosisClockForTesting([&now] { return now; });
  std::mutex mutex;
  std::vector<std::pair<std::string, std::wstring>> started;
  // Runs on worker threads, hence the lock around the shared list.
  SetDiagnosisWorkerForTesting([&](const std::string& remote, const std::wstring& archive) {
    std::lock_guard<std::mutex> lock(mutex);
    started.emplace_back(remote, archive);
  });
  // A start in an earlier test could otherwise still block the first one here.
  ResetDiagnosisStartForTesting();

  std::vector<std::string> paths;
  // Only the starts at 0 s and 60 s may run: one tick short of a minute is refused, the full
  // minute is enough. The refused calls at 30 s and 59.9999999 s must not restart the minute, or
  // the one at 60 s would fail too.
  for (int64_t step : {0LL, 300'000'000LL, 299'999'999LL, 1LL, 10'000'000LL}) {
    now += step;  // at 0 s, 30 s, 59.9999999 s, 60 s, 61 s
    paths.push_back(StartDiagnosisUpload());
  }
  // Has to come before the hooks are taken out and the list is read, as the workers use both the
  // list and the mutex.
  ASSERT_TRUE(WaitForDiagnosisWorkersForTesting(std::chrono::seconds(10)));
  SetDiagnosisWorkerForTesting(nullptr);
  SetDiagnosisClockForTesting(nullptr);

  const std::string dir = std::string("nimbrel/diagnosis/2026/12/14/") + kDeviceId + "/";
  // A refused start also returns a path, built from the time of its own call.
  EXPECT_THAT(paths, ElementsAre(dir + "17972213400000000.7z", dir + "17972213700000000.7z",
                                 dir + "17972213999999999.7z", dir + "17972214000000000.7z",
                                 dir + "17972214010000000.7z"));
  // Workers run on threads of their own and may finish in either order; the paths sort by their
  // time value.
  std::sort(started.begin(), started.end());
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].first, paths[0]);
  EXPECT_EQ(started[1].first, paths[3]);
  // The local archive carries the same time value as the remote path.
  EXPECT_EQ(started[0].second,
            Loc().GetTempFolder(base::kTempRoot) + L"\\NimbrelDiagnosis-17972213400000000.7z");
}

// Points the log host at a closed port, so the upload fails without a server and the answer to it
// is known.
TEST_F(DiagnosisTest, UploadFailureIsLoggedAndTheArchiveDeleted) {
  const fs::path deployment = machine_.prefix() / "deployment.json";
  std::ofstream(deployment) << nlohmann::json{{"log_host",
                                               "https://127.0.0.1:" +
                                                   std::to_string(testing_support::ClosedPort())}}
                                   .dump();
  fs::path log;
  {
    // The variable must be set when the deployment is reloaded, and the reload after this block
    // must follow its removal; otherwise later tests would keep the closed port.
    testing_support::ScopedEnvVar env("NIMBREL_DEPLOYMENT", deployment.c_str());
    base::ReloadDeploymentForTesting();
    base::Logger::Instance().Start("diagnosis_test");
    // The content need not be a real 7z, since it never gets sent.
    Write(Host(ArchivePath()), "7z");

    EXPECT_FALSE(UploadDiagnosis("nimbrel/diagnosis/x.7z", ArchivePath()));
    EXPECT_FALSE(fs::exists(Host(ArchivePath())));
    // The first call has deleted the archive, so this one fails too, but it must not log a failed
    // upload.
    EXPECT_FALSE(UploadDiagnosis("nimbrel/diagnosis/x.7z", ArchivePath()));  // no archive
    log = base::Logger::Instance().path();
    base::Logger::Instance().Stop();
  }
  base::ReloadDeploymentForTesting();
  const std::string text = testing_support::ReadFileText(log);
  EXPECT_THAT(text, HasSubstr("[Upload]: upload diagnosis fail, error code [7], http code [0]"));
  // Searches on from the first hit: the message may appear only once, from the call that had an
  // archive.
  EXPECT_EQ(text.find("upload diagnosis fail", text.find("upload diagnosis fail") + 1),
            std::string::npos);
}

// Newest first within each source's bound, then within the total; the rest is left out.
TEST(ChooseWithinBoundsTest, TakesTheNewestThatFit) {
  const auto t = fs::file_time_type::clock::now();
  // Builds the record only; the choice works on the recorded size and time, so no such file has to
  // exist. A larger hours_old means an older file.
  const auto f = [&](const char* name, uint64_t size, int hours_old) {
    return PackageFile{fs::path("/src") / name, name, size, t - std::chrono::hours(hours_old)};
  };
  // One choice with its two bounds and the names expected on each side, both in exact order.
  struct Case {
    const char* what;
    std::vector<std::vector<PackageFile>> sources;
    uint64_t per_source;
    uint64_t total;
    std::vector<std::string> chosen;
    std::vector<std::string> left_out;
  };
  // In the third case the newest file, 90 bytes, exceeds the bound of 50 and is passed over, but
  // the scan goes on and takes the two smaller ones. In the fourth, a1 and b2 fill 20 of 25 bytes,
  // so b3 would make 30 and is left out with a4. A bound may be met exactly, as two files of 10
  // under 20 show. The older file of a repeated name is neither chosen nor reported as left out.
  const std::vector<Case> cases = {
      {"everything fits", {{f("a", 10, 1), f("b", 10, 2)}}, 100, 100, {"a", "b"}, {}},
      {"the source's oldest goes",
       {{f("old", 10, 3), f("new", 10, 1), f("mid", 10, 2)}},
       20,
       100,
       {"new", "mid"},
       {"old"}},
      {"a big new file leaves room for smaller older ones",
       {{f("big", 90, 1), f("small", 10, 2), f("older", 10, 3)}},
       50,
       100,
       {"small", "older"},
       {"big"}},
      {"the total keeps the newest of all sources",
       {{f("a1", 10, 1), f("a4", 10, 4)}, {f("b2", 10, 2), f("b3", 10, 3)}},
       100,
       25,
       {"a1", "b2"},
       {"b3", "a4"}},
      {"a name already taken stays with the newer file",
       {{f("x.log", 10, 2)}, {f("x.log", 10, 1)}},
       100,
       100,
       {"x.log"},
       {}},
      {"nothing fits a zero total", {{f("a", 1, 1)}}, 100, 0, {}, {"a"}},
  };
  for (const Case& c : cases) {
    std::vector<PackageFile> left_out;
    std::vector<std::string> chosen, left;
    for (const PackageFile& p : ChooseWithinBounds(c.sources, c.per_source, c.total, &left_out))
      chosen.push_back(p.name);
    for (const PackageFile& p : left_out)
      left.push_back(p.name);
    EXPECT_EQ(chosen, c.chosen) << c.what;
    EXPECT_EQ(left, c.left_out) << c.what;
  }
}

// Three files of 1000 bytes meet a source bound of 2500: the two newest make 2000, and the third
// would make 3000.
TEST_F(DiagnosisTest, PackageStaysWithinTheBoundsAndTheLogSaysWhatWasLeftOut) {
  InstallPlugin();
  const fs::path logs = Host(Loc().GetComponentFolder(base::kComponentStore)) / "5.1.2.3/logs";
  const auto now = fs::file_time_type::clock::now();
  for (const auto& [name, hours_old] :
       {std::pair{"old.log", 3}, std::pair{"mid.log", 2}, std::pair{"new.log", 1}}) {
    Write(logs / name, std::string(1000, 'x'));
    // Set after the write, which would itself reset the time to now.
    fs::last_write_time(logs / name, now - std::chrono::hours(hours_old));
  }
  // The two zero fields keep their defaults, so only the bound per source is tight.
  SetPackageBoundsForTesting({.per_source = 2500, .total = 0, .event_log = 0});
  base::Logger::Instance().Start("diagnosis_test");
  const bool built = BuildDiagnosisPackage(ArchivePath(), {});
  const fs::path log = base::Logger::Instance().path();
  base::Logger::Instance().Stop();
  // Back to the defaults, as the bounds would otherwise carry over to packages of later tests.
  SetPackageBoundsForTesting({});

  ASSERT_TRUE(built);
  // No .evtx names: both exports fail on the empty journal, and the package is built all the same.
  EXPECT_THAT(ArchiveNames(Host(ArchivePath())),
              UnorderedElementsAreArray(
                  {"diagnosis.log", "[nimbrel-5.1.2.3]new.log", "[nimbrel-5.1.2.3]mid.log"}));
  const std::string text = testing_support::ReadFileText(log);
  // One line for each file left out, then a closing line with their number and size.
  EXPECT_THAT(text, HasSubstr("diagnosis package: left out [nimbrel-5.1.2.3]old.log (1000 bytes)"));
  EXPECT_THAT(text, HasSubstr("diagnosis package: left out 1 files, 1000 bytes, over the size "
                              "bounds"));
}

// The worker belongs to the process: its end waits for it (bounded) and starts no new one.
TEST_F(DiagnosisTest, TheEndOfTheProcessWaitsForTheWorker) {
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> finished{0};
  // Blocks until the test sets release, which keeps the worker running for as long as the checks
  // need it.
  SetDiagnosisWorkerForTesting([&](const std::string&, const std::wstring&) {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return release; });
    ++finished;
  });
  ResetDiagnosisStartForTesting();
  StartDiagnosisUpload();
  // Asked right after the start, so a worker must count as running by the time
  // StartDiagnosisUpload returns.
  EXPECT_TRUE(DiagnosisWorkersRunning());
  // The wait gives up after 100 ms and leaves the worker running; from here on new starts are
  // refused.
  EXPECT_FALSE(WaitForDiagnosisWorkers(std::chrono::milliseconds(100)));
  EXPECT_TRUE(DiagnosisWorkersRunning());
  {
    // Changed under the lock, so the worker cannot miss the wake-up between testing the flag and
    // going to sleep.
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  EXPECT_TRUE(WaitForDiagnosisWorkers(std::chrono::seconds(10)));
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(DiagnosisWorkersRunning());
  // Once the process is ending a start returns its path but runs nothing.
  ResetDiagnosisStartForTesting();
  // The reset above lets this start qualify by time, so only the ending of the process can hold it
  // back.
  EXPECT_THAT(StartDiagnosisUpload(), ::testing::StartsWith("nimbrel/diagnosis/"));
  // Also accepts starts again, which later tests in this process need.
  EXPECT_TRUE(WaitForDiagnosisWorkersForTesting(std::chrono::seconds(10)));
  EXPECT_EQ(finished, 1);
  // The worker refers to local variables and must not outlive them as a hook.
  SetDiagnosisWorkerForTesting(nullptr);
}

// What a killed run left goes at the next start, unless a live worker is still busy with it.
TEST_F(DiagnosisTest, StaleFilesOfAKilledRunGoAtTheNextStart) {
  const fs::path temp = Host(Loc().GetTempFolder(base::kTempRoot));
  // The second name lies inside the work folder, so writing it creates that folder as well.
  const std::vector<std::string> stale = {"NimbrelDiagnosis-17972213400000000.7z",
                                          "NimbrelDiagnosis/diagnosis.log"};
  // Near misses: the right prefix without a number, the right ending without the prefix, and
  // another file of the product.
  const std::vector<std::string> kept = {"NimbrelDiagnosis-notes.7z", "other.7z",
                                         "nimbrel_install.log"};
  for (const std::string& name : stale)
    Write(temp / name);
  for (const std::string& name : kept)
    Write(temp / name);

  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::atomic<bool> started{false};
  SetDiagnosisWorkerForTesting([&](const std::string&, const std::wstring&) {
    // Set before the worker blocks, so the test can tell that it is really running.
    started = true;
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return release; });
  });
  ResetDiagnosisStartForTesting();
  StartDiagnosisUpload();
  // Polls for at most 1000 * 10 ms, or ten seconds, until the worker thread has begun.
  for (int i = 0; i < 1000 && !started; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(started);
  // The busy mark counts in the process that holds it too, so one process is enough to show that
  // the files are kept.
  RemoveStaleDiagnosisFiles();
  for (const std::string& name : stale)
    EXPECT_TRUE(fs::exists(temp / name)) << name << " removed under a live worker";
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  // With the worker ended the busy mark is gone, and the same call may now remove the files.
  ASSERT_TRUE(WaitForDiagnosisWorkersForTesting(std::chrono::seconds(10)));
  SetDiagnosisWorkerForTesting(nullptr);

  RemoveStaleDiagnosisFiles();
  for (const std::string& name : stale)
    EXPECT_FALSE(fs::exists(temp / name)) << name;
  // The folder itself has to go, not just the log inside it.
  EXPECT_FALSE(fs::exists(temp / "NimbrelDiagnosis"));
  for (const std::string& name : kept)
    EXPECT_TRUE(fs::exists(temp / name)) << name;
}

}  // namespace
}  // namespace feedback
