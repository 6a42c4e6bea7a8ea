#include "src/common/feedback/diagnosis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "src/common/base/deployment.h"
#include "src/common/base/logger.h"
#include "src/common/base/registry_values.h"
#include "src/common/env/testing/machine.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/testing/journal_files.h"
#include "src/testing/test_support.h"

namespace feedback {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

constexpr char kDeviceId[] = "0123456789abcdef0123456789abcdef";

class DiagnosisTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env::SetPharoxDeviceIdProvider([] { return std::string(kDeviceId); });
    Describe("");
  }

  // system.json: no OpenGL context, the journal of journal_dir (an empty folder: none), memory.
  void Describe(const std::string& journal_dir) {
    fs::path dir = journal_dir.empty() ? machine_.prefix() / "no-journal" : fs::path(journal_dir);
    fs::create_directories(dir);
    nlohmann::json j = {{"opengl", nullptr},
                        {"journal_directory", dir.string()},
                        {"total_memory_bytes", (8ULL << 30) + 1},
                        {"available_memory_bytes", (7ULL << 29)}};
    env::testing::DescribeMachine(j.dump());
  }

  fs::path Host(const std::wstring& p) const { return *platform::ToHostPath(p); }
  base::ProductLocations& Loc() const { return base::ProductLocations::Instance(); }

  void Write(const fs::path& p, const std::string& text = "x") {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  void InstallPlugin() {
    fs::copy_file(SEVENZIP_PLUGIN_PATH,
                  Host(Loc().GetTempFolder(base::kTempInstallResources)) / "7za.dll");
  }

  std::wstring ArchivePath() const {
    return Loc().GetTempFolder(base::kTempRoot) + L"\\NimbrelDiagnosis-17972213400000000.7z";
  }

  // Entry names of a 7z as the 7-Zip command line lists them.
  static std::vector<std::string> ArchiveNames(const fs::path& archive) {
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

TEST_F(DiagnosisTest, CollectsAcceptedFilesFlatWithThePrefixAndSkipsLinks) {
  const fs::path src = machine_.prefix() / "src";
  for (const char* name : {"a.txt", "b.log", "tombstone_01", "c.xlog", "deep/er/d.log"})
    Write(src / name, name);
  Write(machine_.prefix() / "secret.log");
  fs::create_symlink(machine_.prefix() / "secret.log", src / "link.log");
  fs::create_directory_symlink(machine_.prefix(), src / "up");
  const fs::path work = machine_.prefix() / "work";
  fs::create_directories(work);
  const std::wstring w = platform::ToWindowsPath(work);

  CollectLogSource(platform::ToWindowsPath(src), L"[p]", w);
  CollectLogSource(platform::ToWindowsPath(src / "b.log"), L"[file]", w);
  CollectLogSource(platform::ToWindowsPath(src / "a.txt"), L"[file]", w);
  CollectLogSource(platform::ToWindowsPath(src / "missing"), L"[m]", w);

  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(work))
    names.push_back(e.path().filename().string());
  EXPECT_THAT(names, UnorderedElementsAreArray(
                         {"[p]b.log", "[p]tombstone_01", "[p]c.xlog", "[p]d.log", "[file]b.log"}));
  EXPECT_EQ(testing_support::ReadFileText(work / "[p]d.log"), "deep/er/d.log");
}

TEST_F(DiagnosisTest, PackageHoldsSummaryEventLogsProductLogsAndSmallExtras) {
  const auto now = std::chrono::system_clock::now();
  ASSERT_TRUE(platform::testing::WriteJournal(
      machine_.prefix() / "journal", {{now, {{"MESSAGE", "app"}, {"_TRANSPORT", "journal"}}},
                                      {now, {{"MESSAGE", "kernel"}, {"_TRANSPORT", "kernel"}}}}));
  Describe((machine_.prefix() / "journal").string());
  InstallPlugin();
  const fs::path store = Host(Loc().GetComponentFolder(base::kComponentStore));
  Write(store / "5.1.2.3/logs/store.log");
  Write(store / "5.1.2.3/logs/a.txt");
  Write(store / "tmp/logs/stale.log");
  Write(Host(Loc().GetTempFolder(base::kTempRoot)) / "nimbrel_install.log");
  Write(Host(Loc().GetDataPath()) / "Component/engine/logs/setup.log");
  Write(Host(Loc().GetUserFolder(base::kUserContextMenu)) / "context_menu_1");
  const fs::path extras = machine_.prefix() / "extras";
  Write(extras / "small.dmp", "dump");
  Write(extras / "limit.dmp");
  fs::resize_file(extras / "limit.dmp", 0x3200000);  // sparse: 50 MiB is already too big
  fs::create_directories(extras / "folder.dmp");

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
  EXPECT_FALSE(fs::exists(Host(Loc().GetTempFolder(base::kTempRoot)) / "NimbrelDiagnosis"));
}

TEST_F(DiagnosisTest, WithoutPluginNothingIsPackedAndFailedExportsOnlyPrintALine) {
  Write(Host(Loc().GetTempFolder(base::kTempRoot)) / "NimbrelDiagnosis/old/file.log");
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(BuildDiagnosisPackage(ArchivePath(), {}));
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "EvtExportLog failed for initial export with 2.\n"
            "EvtExportLog failed for initial export with 2.\n");
  EXPECT_FALSE(fs::exists(Host(ArchivePath())));
  EXPECT_FALSE(fs::exists(Host(Loc().GetTempFolder(base::kTempRoot)) / "NimbrelDiagnosis"));
}

TEST_F(DiagnosisTest, SummaryLinesInOrder) {
  base::WriteRegQword(base::Hive::kCurrentUser, L"SOFTWARE\\Zedmont\\Nimbrel\\Settings\\Common",
                      L"PerformanceMode", 2);
  // A running "NimbrelStore.exe": a copy of sleep under the product's name.
  const fs::path exe = machine_.prefix() / "NimbrelStore.exe";
  fs::copy_file("/bin/sleep", exe);
  fs::permissions(exe, fs::perms::owner_exec, fs::perm_options::add);
  uint32_t error = 0;
  auto store = platform::StartHostProcess(exe, {"NimbrelStore.exe", "30"}, {}, &error);
  ASSERT_TRUE(store) << error;
  const fs::path work = machine_.prefix() / "work";
  fs::create_directories(work);

  WriteDiagnosisLog(platform::ToWindowsPath(work));
  store->Terminate();

  std::vector<std::string> lines;
  std::istringstream in(testing_support::ReadFileText(work / "diagnosis.log"));
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  std::vector<std::string> heads = {"CPU: ",
                                    "windows version: 10.0.19045",
                                    "GPU: ",
                                    "MainVersion: 1.0.0.0",
                                    "NimbrelVersion: ",
                                    "ImageVersion: ",
                                    "NboxVersion: ",
                                    std::string("GUID: ") + kDeviceId,
                                    "ChannelId: 2000",
                                    "env detect desc: ",
                                    "操作系统: ",
                                    "CPU型号: ",
                                    "主板: ",
                                    "内存: 3GB（可用）/ 9GB（总内存）",
                                    "显卡型号: ",
                                    "OpenGL版本: ",
                                    "Pelivo版本: 1.0.0.0",
                                    "Pelivo路径: C:\\",
                                    "性能配置: 低",
                                    "NBoxHeadless.exe cpu:-1 private memory:0",
                                    "Nimbrel.exe cpu:-1 private memory:0",
                                    "NimbrelStore.exe cpu:",
                                    "system cpu usage:"};
  // GPU lines (one per adapter) and the adapters' lines inside the description may follow
  // "GPU: " and "显卡型号: "; everything else keeps its place.
  size_t at = 0;
  for (const std::string& head : heads) {
    while (at < lines.size() && lines[at].rfind(head, 0) != 0 &&
           (head == "MainVersion: 1.0.0.0" || head == "OpenGL版本: "))
      ++at;
    ASSERT_LT(at, lines.size()) << head;
    EXPECT_EQ(lines[at].rfind(head, 0), 0u) << lines[at] << " should start with " << head;
    ++at;
  }
  EXPECT_EQ(at, lines.size());
  // The running store: a measured usage (a sleeping process uses next to none) and its memory.
  int usage = -1;
  long long kib = 0;
  ASSERT_EQ(sscanf(lines[lines.size() - 2].c_str(), "NimbrelStore.exe cpu:%d private memory:%lld",
                   &usage, &kib),
            2);
  EXPECT_GE(usage, 0);
  EXPECT_LE(usage, 1);
  EXPECT_GT(kib, 0);
}

TEST_F(DiagnosisTest, StartsAtMostOncePerMinute) {
  testing_support::ScopedEnvVar tz("TZ", "UTC");
  tzset();
  int64_t now = 17972213400000000;  // 2026-12-14 04:09 UTC in 100-ns units
  SetDiagnosisClockForTesting([&now] { return now; });
  std::mutex mutex;
  std::vector<std::pair<std::string, std::wstring>> started;
  SetDiagnosisWorkerForTesting([&](const std::string& remote, const std::wstring& archive) {
    std::lock_guard<std::mutex> lock(mutex);
    started.emplace_back(remote, archive);
  });
  ResetDiagnosisStartForTesting();

  std::vector<std::string> paths;
  for (int64_t step : {0LL, 300'000'000LL, 299'999'999LL, 1LL, 10'000'000LL}) {
    now += step;  // at 0 s, 30 s, 59.9999999 s, 60 s, 61 s
    paths.push_back(StartDiagnosisUpload());
  }
  ASSERT_TRUE(WaitForDiagnosisWorkersForTesting(std::chrono::seconds(10)));
  SetDiagnosisWorkerForTesting(nullptr);
  SetDiagnosisClockForTesting(nullptr);

  const std::string dir = std::string("nimbrel/diagnosis/2026/12/14/") + kDeviceId + "/";
  EXPECT_THAT(paths, ElementsAre(dir + "17972213400000000.7z", dir + "17972213700000000.7z",
                                 dir + "17972213999999999.7z", dir + "17972214000000000.7z",
                                 dir + "17972214010000000.7z"));
  std::sort(started.begin(), started.end());
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].first, paths[0]);
  EXPECT_EQ(started[1].first, paths[3]);
  EXPECT_EQ(started[0].second,
            Loc().GetTempFolder(base::kTempRoot) + L"\\NimbrelDiagnosis-17972213400000000.7z");
}

TEST_F(DiagnosisTest, UploadFailureIsLoggedAndTheArchiveDeleted) {
  const fs::path deployment = machine_.prefix() / "deployment.json";
  std::ofstream(deployment) << nlohmann::json{{"log_host",
                                               "https://127.0.0.1:" +
                                                   std::to_string(testing_support::ClosedPort())}}
                                   .dump();
  fs::path log;
  {
    testing_support::ScopedEnvVar env("NIMBREL_DEPLOYMENT", deployment.c_str());
    base::ReloadDeploymentForTesting();
    base::Logger::Instance().Start("diagnosis_test");
    Write(Host(ArchivePath()), "7z");

    EXPECT_FALSE(UploadDiagnosis("nimbrel/diagnosis/x.7z", ArchivePath()));
    EXPECT_FALSE(fs::exists(Host(ArchivePath())));
    EXPECT_FALSE(UploadDiagnosis("nimbrel/diagnosis/x.7z", ArchivePath()));  // no archive
    log = base::Logger::Instance().path();
    base::Logger::Instance().Stop();
  }
  base::ReloadDeploymentForTesting();
  const std::string text = testing_support::ReadFileText(log);
  EXPECT_THAT(text, HasSubstr("[Upload]: upload diagnosis fail, error code [7], http code [0]"));
  EXPECT_EQ(text.find("upload diagnosis fail", text.find("upload diagnosis fail") + 1),
            std::string::npos);
}

}  // namespace
}  // namespace feedback
