/*
 * Builds a complete Wine machine for each test and gives the test tools to run programs in it and
 * inspect the result. SetUp sets the environment, makes the prefix, packs the product, starts the
 * devserver and tailors the installer, in that order, because later steps use the output of
 * earlier ones. Programs go through StartWine, which sends their output to a file under work_; the
 * Run methods wait and read that file back. Checks then read the registry through reg.exe, or the
 * log and the devserver's JSON files from the host side.
 */
#include "tests/e2e/wine_scenario.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "src/testing/test_support.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

constexpr char kWine[] = "/usr/lib/wine/wine64";
constexpr char kWineServer[] = "/usr/lib/wine/wineserver";

// Makes one shell word of any text. A single quote cannot stand inside single quotes, so it closes
// them, adds an escaped quote and reopens them: it's becomes 'it'\''s'.
std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

}  // namespace

fs::path WineInstallScenario::WinBuild() {
  // A variable that is set but empty counts as unset.
  if (const char* dir = std::getenv("NIMBREL_WIN_BUILD"); dir && *dir)
    return dir;
  return fs::path(SOURCE_DIR) / "build-win";
}

std::string WineInstallScenario::ZPath(const fs::path& host) {
  // The path is made absolute and free of dot segments first, so /tmp/a/../b becomes Z:\tmp\b
  // whatever folder the program starts in.
  std::string p = "Z:" + fs::absolute(host).lexically_normal().string();
  for (char& c : p) {
    if (c == '/')
      c = '\\';
  }
  return p;
}

fs::path WineInstallScenario::Host(const std::string& windows_path) const {
  std::string p = windows_path;
  for (char& c : p) {
    if (c == '\\')
      c = '/';
  }
  // Cutting two characters keeps the leading slash: Z:\tmp\x becomes /tmp/x. The C: case below
  // cuts three, because appending a path that starts with a slash would replace the prefix instead
  // of extending it.
  if (p.size() >= 3 && (p[0] == 'Z' || p[0] == 'z') && p[1] == ':')
    return fs::path(p.substr(2));
  if (p.size() >= 3 && (p[0] == 'C' || p[0] == 'c') && p[1] == ':')
    return wine_prefix_ / "drive_c" / p.substr(3);
  // Any other drive, or a relative path, gives an empty path.
  return {};
}

void WineInstallScenario::SetUp() {
  const fs::path win = WinBuild();
  ASSERT_TRUE(fs::exists(win / "bin" / "NimbrelInstaller.exe"))
      << "no Windows build at " << win << " (set NIMBREL_WIN_BUILD)";
  // One folder per test, also for a parameterised one (whose name holds a slash).
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::replace(name.begin(), name.end(), '/', '-');
  // The process id keeps test runs that overlap apart; a folder left by an earlier process with
  // the same id is cleared next.
  work_ = fs::temp_directory_path() / ("nimbrel-wine-e2e-" + std::to_string(getpid()) + "-" + name);
  fs::remove_all(work_);
  wine_prefix_ = work_ / "wine";
  home_ = work_ / "home";
  server_ = work_ / "server";
  fs::create_directories(home_);
  fs::create_directories(server_);
  // LogPath uses this name to find the profile folder under drive_c/users.
  user_ = std::getenv("USER") && *std::getenv("USER") ? std::getenv("USER") : "root";
  // The Windows programs find these through the environment Wine hands on.
  setenv("WINEPREFIX", wine_prefix_.c_str(), 1);
  // Wine's own debug messages would otherwise mix into the output files that tests and RegQuery
  // read.
  setenv("WINEDEBUG", "-all", 1);
  setenv("WINEARCH", "win64", 1);
  // No Mono/Gecko installers; no menu entries mirrored into a desktop.
  setenv("WINEDLLOVERRIDES", "mscoree,mshtml,winemenubuilder.exe=d", 1);
  setenv("HOME", home_.c_str(), 1);
  setenv("XDG_DATA_HOME", (home_ / ".local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
  // Programs must not open windows on the host's display. A fixture with windows starts its X
  // server after this SetUp.
  unsetenv("DISPLAY");
  store_log_ = work_ / "store.urls";
  setenv("NIMBREL_FAKE_STORE_LOG", ZPath(store_log_).c_str(), 1);
  setenv("NIMBREL_FAKE_STORE_LINGER_MS", "300", 1);
  // Settings from the caller's shell must not steer the installer; the deployment file written
  // beside it below is the one meant to count.
  unsetenv("NIMBREL_DEPLOYMENT");
  unsetenv("NIMBREL_PREFIX");

  // A fresh machine, made as the Windows tests' are. Z: is this host's whole tree, which Wine
  // calls a fixed disk: the installer would take it for the data folder. On Windows such a drive
  // is a network drive, and so it is here.
  ASSERT_EQ(testing_support::RunShell("bash " SOURCE_DIR "/scripts/wine-run.sh --z-network "
                                      "--make-prefix " +
                                      Quoted(wine_prefix_.string()) + " > " +
                                      Quoted((work_ / "wineboot.out").string()) + " 2>&1"),
            0)
      << ReadFile(work_ / "wineboot.out");
  ASSERT_EQ(testing_support::RunShell(
                "PACK_WINDOWS_DIR=" + Quoted((win / "demo_product").string()) + " bash " +
                DEMO_PRODUCT_DIR "/pack.sh " + Quoted(server_.string()) + " " +
                Quoted((win / "bin" / "NimbrelStore.exe").string()) + " '{{https}}' > " +
                Quoted((work_ / "pack.out").string()) + " 2>&1"),
            0)
      << ReadFile(work_ / "pack.out");
  devserver_ = SpawnProcess({DEVSERVER_EXE, "--root", server_.string(), "--port", "0"},
                            work_ / "devserver.out");
  ASSERT_GT(devserver_, 0);
  // Waits up to 10 s (200 times 50 ms) for the ports file, as the server was started with port 0
  // and no port is known beforehand.
  for (int i = 0; i < 200 && !fs::exists(server_ / "ports.json"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(server_ / "ports.json")) << ReadFile(work_ / "devserver.out");

  fs::path cfg = work_ / "install.json";
  std::ofstream(cfg) << R"({"channel_id":80000,"version":"5.1.0.2","report_info":{"source_id":1}})";
  installer_ = work_ / "NimbrelInstaller.exe";
  ASSERT_EQ(
      testing_support::RunShell(BIN_DIR "/nimbrel-tailor embed --config " + Quoted(cfg.string()) +
                                " --in " + Quoted((win / "bin" / "NimbrelInstaller.exe").string()) +
                                " --out " + Quoted(installer_.string())),
      0);
  // The deployment beside the program, its CA named the way the Windows side reaches it.
  nlohmann::json deployment = nlohmann::json::parse(ReadFile(server_ / "deployment.json"));
  // The server's copy holds a host path. The converted one goes to work_, next to installer_, and
  // the server's file stays as it is.
  deployment["ca_bundle"] = ZPath(deployment["ca_bundle"].get<std::string>());
  std::ofstream(work_ / "deployment.json") << deployment.dump(2);
}

void WineInstallScenario::TearDown() {
  // The id is still -1 when SetUp stopped early, and kill with -1 would signal every process this
  // user may signal.
  if (devserver_ > 0) {
    kill(devserver_, SIGTERM);
    waitpid(devserver_, nullptr, 0);
  }
  if (HasFailure())
    std::cerr << "---- installer log ----\n" << Log() << "\n---- end ----\n";
  // Ends the prefix's programs, then waits for the wineserver to finish, so that nothing writes
  // into work_ while it is removed. WINEPREFIX from SetUp selects the prefix.
  testing_support::RunShell(std::string(kWineServer) + " -k > /dev/null 2>&1");
  testing_support::RunShell(std::string(kWineServer) + " -w > /dev/null 2>&1");
  // The folder is kept just when the test failed and the variable is set, even to an empty value.
  if (!HasFailure() || std::getenv("NIMBREL_KEEP_WINE_E2E") == nullptr)
    fs::remove_all(work_);
}

pid_t WineInstallScenario::StartWine(const std::vector<std::string>& argv,
                                     const std::string& out_name,
                                     const std::vector<std::string>& extra_env) {
  std::vector<std::string> full{kWine};
  full.insert(full.end(), argv.begin(), argv.end());
  return SpawnProcess(full, work_ / out_name, extra_env);
}

pid_t WineInstallScenario::StartInstaller(const std::vector<std::string>& args) {
  std::vector<std::string> argv{installer_.string(), "--mode=2"};
  argv.insert(argv.end(), args.begin(), args.end());
  return StartWine(argv, "installer.out");
}

RunResult WineInstallScenario::RunInstaller(const std::vector<std::string>& args) {
  // Output of an earlier run must not pass for this one's.
  fs::remove(work_ / "installer.out");
  RunResult r;
  r.exit_code = WaitExit(StartInstaller(args));
  r.output = ReadFile(work_ / "installer.out");
  return r;
}

// Calls share one output file, so they must not overlap; RegQuery and ResolveLink run through here
// too.
RunResult WineInstallScenario::RunWine(const std::vector<std::string>& argv) {
  fs::remove(work_ / "wine-run.out");
  RunResult r;
  r.exit_code = WaitExit(StartWine(argv, "wine-run.out"));
  r.output = ReadFile(work_ / "wine-run.out");
  return r;
}

void WineInstallScenario::WaitForPrefixIdle() {
  // Only this prefix's programs: its wineserver ends when the last of them does.
  testing_support::RunShell(std::string(kWineServer) + " -w > /dev/null 2>&1");
}

std::optional<std::string> WineInstallScenario::RegQuery(const std::string& key,
                                                         const std::string& name) {
  std::vector<std::string> argv{"reg", "query", key};
  if (name.empty())
    argv.push_back("/ve");
  else
    argv.insert(argv.end(), {"/v", name});
  RunResult r = RunWine(argv);
  if (r.exit_code != 0)
    return std::nullopt;
  // "    <name>    REG_SZ    <data>"
  std::istringstream in(r.output);
  for (std::string line; std::getline(in, line);) {
    // getline leaves the carriage return of a CRLF line, which must not reach the match.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    static const std::regex row(R"(^\s+(.*?)\s{4}(REG_[A-Z_]+)\s{4}(.*)$)");
    std::smatch m;
    // The default value has no name of its own, so reg.exe prints a label that depends on the
    // language; an empty label is accepted as well.
    if (std::regex_match(line, m, row) &&
        (name.empty() ? (m[1] == "(Default)" || m[1] == "(默认)" || m[1].length() == 0)
                      : m[1] == name)) {
      return m[3].str();
    }
  }
  return std::nullopt;
}

std::optional<std::string> WineInstallScenario::ResolveLink(const std::string& windows_path) {
  RunResult r = RunWine({(WinBuild() / "bin" / "shell_link_probe.exe").string(), windows_path});
  if (r.exit_code != 0)
    return std::nullopt;
  std::string out = r.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
    out.pop_back();
  return out;
}

fs::path WineInstallScenario::LogPath() const {
  // Wine's TEMP is the profile's Temp folder, Windows' the one under AppData\Local.
  const fs::path profile = wine_prefix_ / "drive_c/users" / user_;
  // The first existing log wins. With none yet, the Temp path is returned, so a caller can start
  // waiting for the file before the installer has made it.
  for (const char* temp : {"Temp", "AppData/Local/Temp"}) {
    fs::path log = profile / temp / "Zedmont/Nimbrel/nimbrel_install.log";
    if (fs::exists(log))
      return log;
  }
  return profile / "Temp/Zedmont/Nimbrel/nimbrel_install.log";
}

std::string WineInstallScenario::Log() const {
  return ReadFile(LogPath());
}

std::string WineInstallScenario::StoreUrls() const {
  return ReadFile(store_log_);
}

std::vector<nlohmann::json> WineInstallScenario::Events() const {
  return ReadJsonLines(server_ / "events.jsonl");
}

std::vector<nlohmann::json> WineInstallScenario::Requests() const {
  return ReadJsonLines(server_ / "requests.jsonl");
}

int WineInstallScenario::CountRequests(const std::string& prefix, const std::string& method) const {
  int n = 0;
  for (const auto& r : Requests()) {
    // rfind from position 0 is a starts-with test: "/files/" counts /files/store.7z but not
    // /v3/files/. An empty method counts requests of every method.
    if (r.value("path", "").rfind(prefix, 0) == 0 &&
        (method.empty() || r.value("method", "") == method)) {
      ++n;
    }
  }
  return n;
}

void WineInstallScenario::WriteScenario(const nlohmann::json& rules) {
  // The file is replaced as a whole, so rules do not add up over calls; an empty array writes a
  // scenario without rules.
  std::ofstream(server_ / "scenario.json") << nlohmann::json{{"rules", rules}}.dump();
}

nlohmann::json WineInstallScenario::ComponentList() const {
  return nlohmann::json::parse(ReadFile(server_ / "responses" / "client_update.json"));
}

fs::path WineInstallScenario::StageComponent(const std::string& name) const {
  fs::path dir = work_ / ("stage-" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  // EXPECT, not ASSERT, because a fatal assertion cannot return a value; the folder is returned
  // even if unpacking failed.
  EXPECT_EQ(testing_support::RunShell("cd " + Quoted(dir.string()) + " && 7zz x -y " +
                                      Quoted((server_ / "files" / (name + ".7z")).string()) +
                                      " > /dev/null"),
            0);
  return dir;
}

void WineInstallScenario::RepackComponent(const std::string& name, const fs::path& dir) {
  fs::path archive = server_ / "files" / (name + ".7z");
  // 7zz would add to an existing archive, and files deleted from the stage would live on in it.
  fs::remove(archive);
  ASSERT_EQ(testing_support::RunShell("cd " + Quoted(dir.string()) + " && 7zz a -t7z -mx=1 " +
                                      Quoted(archive.string()) + " . > /dev/null"),
            0);
  // Comes after packing, when the new archive is in place; a failed pack returns above and leaves
  // the list alone.
  UpdateComponentListEntry(server_, name);
}

}  // namespace e2e
