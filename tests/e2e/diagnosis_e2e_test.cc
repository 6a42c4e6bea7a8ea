// Diagnosis packages from a product prefix to the devserver: the real driver process packs with
// the 7za plugin and uploads over verified TLS.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "src/common/base/product_locations.h"
#include "src/platform/paths.h"
#include "src/platform/testing/journal_files.h"
#include "src/testing/test_support.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using ::testing::UnorderedElementsAreArray;

// Runs each scenario in its own prefix with a devserver process beside it. The driver is a
// separate process that finds the server through deployment.json, so the tests judge it by three
// things: its output lines, the requests the server logged and the files the server stored.
class DiagnosisScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = prefix_.path() / "work";
    server_ = work_ / "server";
    fs::create_directories(server_);
    // The locations are one instance for the whole process, so what an earlier test resolved is
    // dropped before Init.
    base::ProductLocations::Instance().ResetForTesting();
    base::ProductLocations::Instance().Init(L"Nimbrel");
    devserver_ = SpawnProcess({DEVSERVER_EXE, "--root", server_.string(), "--port", "0"},
                              work_ / "devserver.out");
    ASSERT_GT(devserver_, 0);
    // Port 0 leaves the choice of port to the server, and ports.json shows that it is up. The wait
    // is bounded at 200 rounds of 50 ms, about 10 s.
    for (int i = 0; i < 200 && !fs::exists(server_ / "ports.json"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(fs::exists(server_ / "ports.json")) << ReadFile(work_ / "devserver.out");
    // An empty journal folder: no event logs unless a scenario writes some.
    DescribeJournal(work_ / "no-journal");
  }

  void TearDown() override {
    // This runs even when SetUp stopped at a failed assertion, with devserver_ possibly still -1.
    // The check matters because kill with -1 signals every process the user may reach. waitpid
    // then reaps the server, so it no longer uses the prefix when the members are destroyed.
    if (devserver_ > 0) {
      kill(devserver_, SIGTERM);
      waitpid(devserver_, nullptr, 0);
    }
  }

  void DescribeJournal(const fs::path& dir) {
    fs::create_directories(dir);
    // Opening the stream truncates system.json, so a later call replaces the folder set in SetUp.
    // It has to happen before the driver starts.
    std::ofstream(prefix_.path() / "system.json")
        << nlohmann::json{{"opengl", nullptr}, {"journal_directory", dir.string()}}.dump();
  }

  // Dereferences the result unchecked, so the path must be one that maps into the prefix.
  fs::path Host(const std::wstring& p) const { return *platform::ToHostPath(p); }
  base::ProductLocations& Loc() const { return base::ProductLocations::Instance(); }

  void Write(const fs::path& p) {
    fs::create_directories(p.parent_path());
    // The file's own name is its content, so no source file is empty.
    std::ofstream(p) << p.filename().string() << "\n";
  }

  void InstallPlugin() {
    fs::copy_file(SEVENZIP_PLUGIN_PATH,
                  Host(Loc().GetTempFolder(base::kTempInstallResources)) / "7za.dll");
  }

  pid_t SpawnDriver(const std::vector<std::string>& args) {
    std::vector<std::string> argv{DIAGNOSIS_DRIVER_EXE};
    argv.insert(argv.end(), args.begin(), args.end());
    const fs::path out = work_ / "driver.out";
    // Removes the output of the previous run, so that text read later can only come from this one.
    fs::remove(out);
    return SpawnProcess(argv, out,
                        {"NIMBREL_DEPLOYMENT=" + (server_ / "deployment.json").string()});
  }

  // Runs the driver to its end; its output lines.
  std::vector<std::string> RunDriver(const std::vector<std::string>& args) {
    pid_t pid = SpawnDriver(args);
    const fs::path out = work_ / "driver.out";
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. After
    // a failure the lines are still collected and the caller goes on.
    EXPECT_EQ(WaitExit(pid), 0) << ReadFile(out);
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(out));
    for (std::string line; std::getline(in, line);)
      lines.push_back(line);
    return lines;
  }

  std::vector<nlohmann::json> Uploads() const {
    std::vector<nlohmann::json> out;
    std::istringstream in(ReadFile(server_ / "requests.jsonl"));
    for (std::string line; std::getline(in, line);) {
      // Parses without exceptions: a line the server has only half written becomes a discarded
      // value, fails is_object and is skipped. That makes it possible to poll this function while
      // the server is working.
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j["path"] == "/upload/callback_log")
        out.push_back(j);
    }
    return out;
  }

  std::vector<fs::path> StoredFiles() const {
    std::vector<fs::path> files;
    if (fs::exists(server_ / "uploads")) {
      for (const auto& e : fs::recursive_directory_iterator(server_ / "uploads")) {
        // Paths are taken relative to the uploads folder, which makes them directly comparable
        // with the remote path the driver prints.
        if (e.is_regular_file())
          files.push_back(fs::relative(e.path(), server_ / "uploads"));
      }
    }
    return files;
  }

  // Checks both traces a run may leave in the temp root: the NimbrelDiagnosis folder and an
  // archive of any name ending in .7z.
  void ExpectNothingLeftLocally() {
    const fs::path temp = Host(Loc().GetTempFolder(base::kTempRoot));
    EXPECT_FALSE(fs::exists(temp / "NimbrelDiagnosis"));
    for (const auto& e : fs::directory_iterator(temp))
      EXPECT_NE(e.path().extension(), ".7z") << e.path();
  }

  platform::ScopedPrefixForTesting prefix_;
  fs::path work_;
  fs::path server_;
  pid_t devserver_ = -1;
};

TEST_F(DiagnosisScenario, LogsOfSeveralSourcesArriveAsOneFlat7z) {
  const auto now = std::chrono::system_clock::now();
  // Two journals go into one folder, a kernel message in the default file and a message of the
  // current user in a file named after the uid. They are the source for the two .evtx entries
  // expected below.
  ASSERT_TRUE(platform::testing::WriteJournal(
      work_ / "journal", {{now, {{"MESSAGE", "usb"}, {"_TRANSPORT", "kernel"}}}}));
  const std::string uid = std::to_string(getuid());
  ASSERT_TRUE(platform::testing::WriteJournal(
      work_ / "journal", {{now, {{"MESSAGE", "app up"}, {"_TRANSPORT", "journal"}, {"_UID", uid}}}},
      "user-" + uid + ".journal"));
  DescribeJournal(work_ / "journal");
  InstallPlugin();
  const fs::path data = Host(Loc().GetDataPath());
  const fs::path store = Host(Loc().GetComponentFolder(base::kComponentStore));
  const fs::path temp = Host(Loc().GetTempFolder(base::kTempRoot));
  Write(data / "Component/engine/logs/setup.log");
  // Must stay out of the archive although it lies beside setup.log; the exact list of names below
  // would fail on it.
  Write(data / "Component/engine/logs/readme.txt");
  Write(store / "5.1.2.3/logs/store.log");
  // Has no extension and lies one folder deeper, yet is expected in the archive under its bare
  // name.
  Write(store / "5.1.2.3/logs/crash/tombstone_01");
  // Also expected to be left out: it sits under tmp where store.log sits under a version number.
  Write(store / "tmp/logs/stale.log");
  Write(Host(Loc().GetDataAppFolder()) / "logs/app.xlog");
  Write(temp / "nimbrel_install.log");
  Write(temp / "launcher.log");
  Write(data / "vorta_data/log/logcatd.0");
  Write(Host(Loc().GetUserFolder(base::kUserContextMenu)) / "context_menu_ext.txt");

  std::vector<std::string> paths = RunDriver({});
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      paths[0],
      std::regex(
          R"(nimbrel/diagnosis/\d{4}/\d\d/\d\d/0123456789abcdef0123456789abcdef/\d{17}\.7z)")))
      << paths[0];
  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["scheme"], "https");
  EXPECT_EQ(uploads[0]["params"]["remote_path"], paths[0]);
  ASSERT_THAT(StoredFiles(), ElementsAre(fs::path(paths[0])));

  // With -slt each entry is printed as "key = value" lines, and -ba drops the header, whose own
  // Path line would name the archive itself.
  auto listing = testing_support::RunCommand("7zz l -slt -ba '" +
                                             (server_ / "uploads" / paths[0]).string() + "'");
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  std::vector<std::string> names;
  std::istringstream in(listing.output);
  for (std::string line; std::getline(in, line);) {
    // The prefix is 7 characters long, so "Path = diagnosis.log" yields "diagnosis.log".
    if (line.rfind("Path = ", 0) == 0)
      names.push_back(line.substr(7));
  }
  EXPECT_THAT(names, UnorderedElementsAreArray({
                         "diagnosis.log",
                         "Application.evtx",
                         "System.evtx",
                         "[setup-engine]setup.log",
                         "[nimbrel-5.1.2.3]store.log",
                         "[nimbrel-5.1.2.3]tombstone_01",
                         "[qev]app.xlog",
                         "[temp-launcher]launcher.log",
                         "[temp-install]nimbrel_install.log",
                         "[vorta]logcatd.0",
                         "[context_menu]context_menu_ext.txt",
                     }));
  ExpectNothingLeftLocally();
}

// InstallPlugin is left out on purpose. The driver still exits with 0 and prints a remote path, so
// a printed path is no proof of an upload; the server's log and its folder are checked instead.
TEST_F(DiagnosisScenario, MissingPluginUploadsNothing) {
  Write(Host(Loc().GetTempFolder(base::kTempRoot)) / "nimbrel_install.log");
  std::vector<std::string> out = RunDriver({});
  // The journal cannot be read: both exports say so, and the run goes on.
  EXPECT_THAT(out, UnorderedElementsAre("EvtExportLog failed for initial export with 2.",
                                        "EvtExportLog failed for initial export with 2.",
                                        ::testing::StartsWith("nimbrel/diagnosis/")));
  EXPECT_TRUE(Uploads().empty());
  EXPECT_TRUE(StoredFiles().empty());
  ExpectNothingLeftLocally();
}

TEST_F(DiagnosisScenario, TwoStartsThirtySecondsApartUploadOnce) {
  InstallPlugin();
  // Both starts happen in one driver process. The values differ by 300,000,000, which is thirty
  // seconds in units of 100 ns.
  std::vector<std::string> paths = RunDriver({"--at=17972213400000000", "--at=17972213700000000"});
  // Output lines: two remote paths (and the export failures, which come from the worker).
  std::vector<std::string> remote;
  for (const std::string& line : paths) {
    if (line.rfind("nimbrel/diagnosis/", 0) == 0)
      remote.push_back(line);
  }
  // The second start still gets a path of its own, but only the first path may reach the server.
  ASSERT_EQ(remote.size(), 2u);
  EXPECT_THAT(remote[0], ::testing::EndsWith("/17972213400000000.7z"));
  EXPECT_THAT(remote[1], ::testing::EndsWith("/17972213700000000.7z"));
  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0]["params"]["remote_path"], remote[0]);
  EXPECT_THAT(StoredFiles(), ElementsAre(fs::path(remote[0])));
  ExpectNothingLeftLocally();
}

// A run killed while it uploads leaves its archive; the next start removes it before its own.
TEST_F(DiagnosisScenario, AKilledRunsArchiveGoesAtTheNextStart) {
  InstallPlugin();
  // Holds the first upload for 30 s so that the kill lands in the middle of it. With times at 1
  // the rule is used up by then, and the second run's upload is answered normally.
  std::ofstream(server_ / "scenario.json")
      << R"({"rules":[{"path":"/upload/callback_log","times":1,"delay_ms":30000}]})";
  const fs::path temp = Host(Loc().GetTempFolder(base::kTempRoot));
  pid_t pid = SpawnDriver({"--at=17972213400000000"});
  ASSERT_GT(pid, 0);
  // Waits up to 30 s for the request to appear in the server's log. The archive must still exist
  // at that point, or the check after the second run would prove nothing.
  for (int i = 0; i < 300 && Uploads().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fs::exists(temp / "NimbrelDiagnosis-17972213400000000.7z"));
  // SIGKILL cannot be caught, so the driver gets no chance to clean up. WaitExit then makes sure
  // it is gone before the next start; its status is of no interest.
  kill(pid, SIGKILL);
  WaitExit(pid);

  RunDriver({"--at=17972214000000000"});
  EXPECT_FALSE(fs::exists(temp / "NimbrelDiagnosis-17972213400000000.7z"));
  ExpectNothingLeftLocally();
  std::vector<std::string> stored;
  for (const fs::path& f : StoredFiles())
    stored.push_back(f.string());
  // One stored file, from the second run: the interrupted upload must not have left one on the
  // server either.
  EXPECT_THAT(stored, ElementsAre(::testing::EndsWith("/17972214000000000.7z")));
}

}  // namespace
}  // namespace e2e
