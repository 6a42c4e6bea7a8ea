/*
 * Sets up and drives one real installation against a local server. SetUp packs the demo product,
 * starts the devserver, waits for its ports.json, points the process environment at the deployment
 * and embeds a configuration in a copy of the installer. Tests then change the JSON files and
 * archives under server_, start the installer, which inherits that environment, and check its
 * output, its log, the registry and the request and event lines in the server folder. The free
 * functions take explicit paths and process ids, so they also work outside the fixture.
 */
#include "tests/e2e/e2e_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "src/common/base/md5.h"
#include "src/common/base/registry_values.h"
#include "src/platform/paths.h"
#include "src/testing/test_support.h"

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& p) {
  return testing_support::ReadFileText(p);
}

// A file that does not exist yet reads as empty text and gives no documents, so callers can poll
// before the first line is written. A malformed line makes parse throw.
std::vector<nlohmann::json> ReadJsonLines(const fs::path& p) {
  std::vector<nlohmann::json> out;
  std::istringstream in(ReadFile(p));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty())
      out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

// Returns -1 when the program could not be started; otherwise the caller must wait for the child
// to reap it. argv needs at least the program, given as a path, because posix_spawn does not
// search PATH.
pid_t SpawnProcess(const std::vector<std::string>& argv,
                   const fs::path& out,
                   const std::vector<std::string>& extra_env) {
  // The pointers borrow from the caller's strings, which outlive the spawn call. posix_spawn wants
  // char* but does not change the text.
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // getenv takes the first match, so the extra entries go first.
  std::vector<char*> env;
  for (const std::string& e : extra_env)
    env.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e; ++e)
    env.push_back(*e);
  env.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The order matters: descriptor 1 is opened first and then duplicated to 2, so both streams
  // share one file. Append mode keeps what an earlier process wrote there.
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn returns an error number and may leave pid unspecified on failure, hence the reset.
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) != 0)
    pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

bool WaitForText(const fs::path& file, const std::string& text, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  // The file is checked before the clock, so text already there counts even with a timeout of 0.
  // The exists test matters for an empty text, which would otherwise match a missing file.
  while (!fs::exists(file) || ReadFile(file).find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

int WaitExit(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid)
    return -1;
  // A child ended by SIGTERM (15) gives 143, as a shell reports it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void InstallScenario::SetUp() {
  work_ = prefix_.path() / "work";
  server_ = work_ / "server";
  fs::create_directories(server_);
  // The same plain machine on every host.
  std::ofstream(platform::PrefixDir() / "drives.json")
      << R"({"C": {"disk_number": 0, "trim": false, "seek_penalty": true, "free_bytes": 107374182400}})";
  // Packing must finish before the server starts on this folder. A failed ASSERT leaves SetUp at
  // once, but TearDown still runs; devserver_ is then still -1 and is not signalled.
  ASSERT_EQ(testing_support::RunShell("bash " DEMO_PRODUCT_DIR "/pack.sh " + server_.string() +
                                      " " BIN_DIR "/NimbrelStore.exe '{{https}}' > " +
                                      (work_ / "pack.out").string() + " 2>&1"),
            0)
      << ReadFile(work_ / "pack.out");
  devserver_ = SpawnProcess({DEVSERVER_EXE, "--root", server_.string(), "--port", "0"},
                            work_ / "devserver.out");
  ASSERT_GT(devserver_, 0);
  // Waits up to 200 times 50 ms, 10 seconds, for ports.json, which shows that the server is up.
  for (int i = 0; i < 200 && !fs::exists(server_ / "ports.json"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(fs::exists(server_ / "ports.json")) << ReadFile(work_ / "devserver.out");
  setenv("NIMBREL_DEPLOYMENT", (server_ / "deployment.json").c_str(), 1);
  setenv("NIMBREL_REG", REGTOOL_EXE, 1);
  setenv("NIMBREL_FAKE_STORE_LINGER_MS", "300", 1);
  // BIN_DIR goes in front, so its programs win over others of the same name on the host.
  std::string path = std::string(BIN_DIR) + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  setenv("PATH", path.c_str(), 1);

  fs::path cfg = work_ / "install.json";
  // The temporary stream closes at the end of the statement, so the configuration is on disk
  // before the embed command reads it.
  std::ofstream(cfg) << R"({"channel_id":80000,"version":"5.1.0.2","report_info":{"source_id":1}})";
  installer_ = work_ / "NimbrelInstaller.exe";
  ASSERT_EQ(testing_support::RunShell(BIN_DIR "/nimbrel-tailor embed --config " + cfg.string() +
                                      " --in " BIN_DIR "/NimbrelInstaller.exe --out " +
                                      installer_.string()),
            0);
}

void InstallScenario::TearDown() {
  // Waiting after the signal reaps the server and makes sure it has ended before the fixture's
  // members are destroyed.
  if (devserver_ > 0) {
    kill(devserver_, SIGTERM);
    waitpid(devserver_, nullptr, 0);
  }
  unsetenv("NIMBREL_DEPLOYMENT");
  if (HasFailure()) {
    std::cerr << "---- installer log ----\n" << Log() << "\n---- end ----\n";
  }
}

pid_t InstallScenario::StartInstaller(const std::vector<std::string>& args) {
  std::vector<std::string> argv{installer_.string(), "--mode=2"};
  argv.insert(argv.end(), args.begin(), args.end());
  return SpawnProcess(argv, work_ / "installer.out");
}

pid_t InstallScenario::StartWindowInstaller(const std::vector<std::string>& args,
                                            const std::string& out_name) {
  std::vector<std::string> argv{installer_.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return SpawnProcess(argv, work_ / out_name);
}

int InstallScenario::WaitInstaller(pid_t pid) {
  return WaitExit(pid);
}

RunResult InstallScenario::RunInstaller(const std::vector<std::string>& args) {
  // SpawnProcess appends, so without this the result would also hold the output of an earlier run.
  fs::remove(work_ / "installer.out");
  RunResult r;
  r.exit_code = WaitInstaller(StartInstaller(args));
  r.output = ReadFile(work_ / "installer.out");
  return r;
}

fs::path InstallScenario::Host(const std::wstring& windows_path) const {
  // A path that cannot be mapped becomes an empty path, which ReadFile turns into empty text.
  return platform::ToHostPath(windows_path).value_or(fs::path());
}

fs::path InstallScenario::LogPath() const {
  return Host(platform::GetKnownFolderPath(platform::KnownFolder::kTemp) +
              L"\\Zedmont\\Nimbrel\\nimbrel_install.log");
}

std::string InstallScenario::Log() const {
  return ReadFile(LogPath());
}

nlohmann::json InstallScenario::Ports() const {
  return nlohmann::json::parse(ReadFile(server_ / "ports.json"));
}

std::string InstallScenario::StoreUrls() const {
  return ReadFile(Host(platform::GetKnownFolderPath(platform::KnownFolder::kTemp) +
                       L"\\Zedmont\\Nimbrel\\NimbrelStore.urls.log"));
}

std::vector<nlohmann::json> InstallScenario::Events() const {
  return ReadJsonLines(server_ / "events.jsonl");
}

std::vector<nlohmann::json> InstallScenario::Requests() const {
  return ReadJsonLines(server_ / "requests.jsonl");
}

int InstallScenario::CountRequests(const std::string& prefix, const std::string& method) const {
  int n = 0;
  for (const auto& r : Requests()) {
    // A search fixed at position 0 is a starts-with test: "/files/" counts "/files/store.7z" but
    // not "/x/files/". An empty method counts every method.
    std::string path = r.value("path", "");
    if (path.rfind(prefix, 0) == 0 && (method.empty() || r.value("method", "") == method))
      ++n;
  }
  return n;
}

nlohmann::json InstallScenario::ComponentList() const {
  return nlohmann::json::parse(ReadFile(server_ / "responses" / "client_update.json"));
}

void InstallScenario::WriteComponentList(const nlohmann::json& list) {
  std::ofstream(server_ / "responses" / "client_update.json") << list.dump();
}

void InstallScenario::WriteScenario(const nlohmann::json& rules) {
  // The rules are wrapped as {"rules": ...}, so callers pass just the array. The previous scenario
  // is replaced, not extended.
  std::ofstream(server_ / "scenario.json") << nlohmann::json{{"rules", rules}}.dump();
}

fs::path InstallScenario::StageComponent(const std::string& name) const {
  // Each call starts from a clean copy and drops edits staged earlier under the same name. Tests
  // change this copy, and the demo folder itself stays as it is.
  fs::path dir = work_ / ("stage-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy(fs::path(DEMO_PRODUCT_DIR) / name, dir, fs::copy_options::recursive);
  fs::copy_file(fs::path(DEMO_PRODUCT_DIR) / "setup_common.sh", dir / "setup_common.sh");
  if (name == "store")
    fs::copy_file(fs::path(BIN_DIR) / "NimbrelStore.exe", dir / "NimbrelStore.exe");
  return dir;
}

void InstallScenario::RepackComponent(const std::string& name, const fs::path& dir) {
  fs::path archive = server_ / "files" / (name + ".7z");
  // 7zz adds to an existing archive, so files removed from dir would survive in it if the old one
  // stayed.
  fs::remove(archive);
  // Changing into dir first keeps the stage folder's own path out of the archive's entry names.
  ASSERT_EQ(testing_support::RunShell("cd " + dir.string() + " && 7zz a -t7z -m0=lzma2 -mx=1 " +
                                      archive.string() + " . > /dev/null"),
            0);
  // Comes last, since size and MD5 are taken from the finished archive.
  UpdateComponentEntry(name);
}

void UpdateComponentListEntry(const fs::path& server, const std::string& name) {
  const fs::path archive = server / "files" / (name + ".7z");
  const fs::path list_file = server / "responses" / "client_update.json";
  nlohmann::json list = nlohmann::json::parse(ReadFile(list_file));
  // The reference makes the edits land in list itself. A name that is not listed leaves the
  // entries as they were.
  for (auto& c : list["data"]["components"]) {
    if (c["name"] != name)
      continue;
    c["size"] = fs::file_size(archive);
    std::string md5 = base::FileMd5Hex(archive);
    // The list carries the hash in upper case: "0a1f" becomes "0A1F". The unsigned cast is needed
    // because toupper is undefined for negative values.
    for (char& ch : md5)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    c["md5"] = md5;
  }
  std::ofstream(list_file) << list.dump();
}

void InstallScenario::UpdateComponentEntry(const std::string& name) {
  UpdateComponentListEntry(server_, name);
}

std::wstring InstallScenario::RegText(const std::wstring& key, const std::wstring& name) const {
  // The key must start with a five-character hive prefix, which substr(5) cuts off:
  // "HKCU\Software\X" reads "Software\X" in the current user's hive. A prefix other than HKCU or
  // HKCR selects the local machine.
  bool hkcu = key.rfind(L"HKCU\\", 0) == 0;
  bool hkcr = key.rfind(L"HKCR\\", 0) == 0;
  platform::Hive hive = hkcu   ? platform::Hive::kCurrentUser
                        : hkcr ? platform::Hive::kClassesRoot
                               : platform::Hive::kLocalMachine;
  return base::ReadRegText(hive, key.substr(5), name, L"<missing>");
}

bool InstallScenario::RegKeyExists(const std::wstring& key) const {
  platform::Hive hive =
      key.rfind(L"HKCU\\", 0) == 0 ? platform::Hive::kCurrentUser : platform::Hive::kLocalMachine;
  return platform::RegKeyExists(hive, key.substr(5));
}

void SlowStoreSetup(const fs::path& stage, const fs::path& marker, int seconds) {
  const fs::path setup = stage / "Setup.exe";
  // Read in full before the stream below truncates the same file.
  std::string original = ReadFile(setup);
  const std::string shebang = "#!/usr/bin/env bash\n";
  // The added lines go after the shebang, which must stay the first bytes for the script to run
  // under bash. The change is only in the stage folder; RepackComponent brings it into the served
  // archive.
  ASSERT_EQ(original.rfind(shebang, 0), 0u);
  std::ofstream(setup) << shebang << "touch '" << marker.string() << "'\nsleep " << seconds << "\n"
                       << original.substr(shebang.size());
}

bool WaitForEvent(const fs::path& server,
                  const std::string& code,
                  const std::string& card,
                  const std::string& element,
                  const std::string& page) {
  // Each pass reads the file from its start, so an event that arrived before the call is found at
  // once.
  for (int i = 0; i < 100; ++i) {
    for (const nlohmann::json& e : ReadJsonLines(server / "events.jsonl")) {
      const auto& p = e["params"];
      if (e.value("event_code", "") == code && p.value("card_id", "") == card &&
          (element.empty() || p.value("element_id", "") == element) &&
          (page.empty() || p.value("page_id", "") == page))
        return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

int WaitExitWithin(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // With WNOHANG, 0 means the child still runs. On a timeout it is neither killed nor reaped, so
  // the caller must still do both.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace e2e
