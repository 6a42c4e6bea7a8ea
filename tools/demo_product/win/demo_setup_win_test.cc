// The demo components' Windows programs, run as the installer runs them: Setup.exe in a folder
// laid out like an unpacked archive, then the installed launcher and uninstaller. They write the
// machine's registry and Program Files, so they run only under Wine, whose prefix is the run's
// own.
#include <windows.h>
// After windows.h.
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/testing/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// This file does not include demo_common.h and spells the key names out again, so a rename there
// must be repeated here or the tests look in the wrong place. InstallPath sits on this key itself,
// while the store and the image record their versions in the subkeys Nimbrel and Image.
constexpr wchar_t kProductKey[] = L"SOFTWARE\\Zedmont\\Nimbrel";
constexpr wchar_t kUninstallKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Nimbrel";
// Lies outside the product's key, so Clean has to name it separately.
constexpr wchar_t kBoxKey[] = L"SOFTWARE\\NimbrelBox";
// As the installer passes them, with and without the service option.
constexpr wchar_t kArgs[] =
    L"--install \"1\" --no-create-desktop-link \"1\" --no-create-start-menu-link \"1\" ";
// The service option comes with an empty value here, and the test that uses this line still
// expects no service value: the option counts by being present, not by what it holds.
constexpr wchar_t kArgsNoService[] =
    L"--install \"1\" --no-create-desktop-link \"1\" --no-create-service \"\" "
    L"--no-create-start-menu-link \"1\" ";

// Wine's ntdll exports wine_get_version and the one of Windows does not. Looking it up at run time
// avoids an import that would stop this program from loading on Windows. GetModuleHandleW adds no
// reference, so there is nothing to release.
bool UnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// A built program's path: CMake gives host paths, which Wine sees on drive Z:.
fs::path Built(const char* path) {
  // For example, /build/Setup.exe becomes Z:\build\Setup.exe. A path without a leading slash gets
  // no drive and only has its separators turned.
  std::string p = path;
  if (!p.empty() && p[0] == '/')
    p = "Z:" + p;
  for (char& c : p) {
    if (c == '/')
      c = '\\';
  }
  return fs::path(p);
}

fs::path ProgramFilesDir() {
  wchar_t buffer[MAX_PATH];
  // The call returns 0 when the variable is unset and the needed size, at least MAX_PATH, when the
  // buffer is too small; both fall back to the fixed folder. ProgramW6432 names the 64-bit Program
  // Files even for a 32-bit process.
  const DWORD n = GetEnvironmentVariableW(L"ProgramW6432", buffer, MAX_PATH);
  return n && n < MAX_PATH ? fs::path(buffer) : fs::path(L"C:\\Program Files");
}

// RegDeleteTreeW with a null subkey empties the key but leaves the key itself, so a second call
// removes it, in the same view it was opened in. A missing key fails to open and is skipped, which
// lets cleanup run over keys that were never made.
void DeleteTree(const wchar_t* path, REGSAM view) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS) {
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path, view, 0);
  }
}

// False means that the key could not be opened for reading, for whatever reason, not strictly that
// it is missing.
bool KeyExists(const std::wstring& path, REGSAM view = KEY_WOW64_64KEY) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// A value's type and bytes, in the given view; nullopt when absent.
std::optional<std::pair<DWORD, std::vector<BYTE>>> ReadValue(const std::wstring& path,
                                                             const wchar_t* name,
                                                             REGSAM view = KEY_WOW64_64KEY) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    return std::nullopt;
  DWORD type = 0;
  DWORD size = 0;
  std::optional<std::pair<DWORD, std::vector<BYTE>>> out;
  // The first query asks only for the size and the second fetches the bytes. If the value grew in
  // between, the second fails and the result stays nullopt; if it shrank, the resize drops the
  // unused tail. The key is closed on either path.
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
    std::vector<BYTE> data(size);
    if (RegQueryValueExW(key, name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS) {
      data.resize(size);
      out.emplace(type, data);
    }
  }
  RegCloseKey(key);
  return out;
}

// A REG_SZ as text; nullopt when absent or of another type.
std::optional<std::wstring> ReadSz(const std::wstring& path,
                                   const wchar_t* name,
                                   REGSAM view = KEY_WOW64_64KEY) {
  auto v = ReadValue(path, name, view);
  if (!v || v->first != REG_SZ)
    return std::nullopt;
  std::wstring text(reinterpret_cast<const wchar_t*>(v->second.data()),
                    v->second.size() / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0')
    text.pop_back();
  return text;
}

void WriteSz(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
  HKEY key = nullptr;
  // Missing parent keys are created along the way. A failed ASSERT in a helper marks the test as
  // failed but returns only from the helper, so the caller carries on.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the terminating zero, so the text "1" is stored as 4 bytes.
  RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

void WriteFileText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // Binary mode keeps the bytes as given. Text mode would turn "\n" into "\r\n" and blur the
  // difference between the line ends that the tests write into VERSION.
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// Only wraps the text and escapes nothing, so it suits a program path but not text that holds
// quotes or ends in a backslash.
std::wstring Quote(const std::wstring& arg) {
  return L"\"" + arg + L"\"";
}

struct RunResult {
  // Stays in place when the program never starts, so that a failed start cannot pass for exit code
  // 0.
  DWORD exit_code = 0xFFFFFFFF;
  std::string out;
  std::string err;
};

// Runs a program with a command line after its quoted path, stdout and stderr into files.
RunResult RunProgram(const fs::path& exe, const std::wstring& args, const fs::path& log_dir) {
  RunResult result;
  // The child can write to these files only because the handles are marked inheritable here and
  // CreateProcessW below is told to inherit handles; both are needed.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  const fs::path out_file = log_dir / L"stdout.txt";
  const fs::path err_file = log_dir / L"stderr.txt";
  HANDLE out = CreateFileW(out_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = CreateFileW(err_file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  std::wstring line = Quote(exe.wstring()) + L" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = out;
  si.hStdError = err;
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into its command line, hence the mutable string. The program is named
  // separately by the first parameter, so the quoted path in the line only serves as the child's
  // argv[0].
  const BOOL started = CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      nullptr, &si, &pi);
  // The child has its own inherited copies, so the parent's handles can go at once instead of
  // staying open while the files are read back below.
  CloseHandle(out);
  CloseHandle(err);
  EXPECT_TRUE(started) << "cannot start " << exe.string() << ": " << GetLastError();
  if (started) {
    // EXPECT rather than ASSERT, so the handles are still closed after a timeout. The program is
    // not ended in that case, and the exit code reads as STILL_ACTIVE (259), which is not 0
    // either.
    EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0) << exe.string();
    GetExitCodeProcess(pi.hProcess, &result.exit_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  result.out = testing_support::ReadFileText(out_file);
  result.err = testing_support::ReadFileText(err_file);
  return result;
}

// Gives each test a scratch folder of its own and a machine without the product. Registry and
// Program Files are shared by all tests of the prefix, so Clean runs both before and after each
// one: before, to remove what an aborted run left behind, and after, to leave nothing for the
// next. Tests that run at the same time in one prefix would disturb each other.
class DemoSetupWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UnderWine())
      GTEST_SKIP() << "writes the machine's registry and Program Files: Wine prefixes only";
    static int counter = 0;
    // The process id keeps separate runs apart and the counter keeps the tests of one run apart,
    // as in demo-setup-1234-1 and demo-setup-1234-2.
    dir_ = fs::temp_directory_path() / (L"demo-setup-" + std::to_wstring(GetCurrentProcessId()) +
                                        L"-" + std::to_wstring(++counter));
    fs::create_directories(dir_);
    Clean();
  }
  void TearDown() override {
    // TearDown runs even when SetUp skipped the test. An empty dir_ marks that case, and without
    // this return Clean would delete keys and folders from a real Windows machine.
    if (dir_.empty())
      return;
    Clean();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  static void Clean() {
    // Both views are cleared, since a setup that wrongly wrote to the 32-bit view would otherwise
    // leave keys that spoil later tests. The last key in the list is the product key's parent,
    // which also takes siblings that a test adds beside the product.
    for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
      for (const wchar_t* key : {kProductKey, kUninstallKey, kBoxKey, L"SOFTWARE\\Zedmont"})
        DeleteTree(key, view);
    }
    // The error_code overloads keep a file that cannot be deleted from throwing out of the
    // cleanup.
    std::error_code ec;
    fs::remove_all(ProgramFilesDir() / L"NimbrelBox", ec);
    fs::remove_all(ProgramFilesDir() / L"Zedmont", ec);
  }

  // An unpacked component: its Setup.exe (and for the store its other programs), VERSION and
  // payload, as pack.sh lays them out.
  fs::path MakeComponent(const std::string& name, const std::string& version = "1.2.3.4\r\n") {
    // copy_file without options refuses to overwrite, so a test can make a component of one name
    // only once unless it removes the folder first.
    const fs::path dir = dir_ / L"Component" / name;
    fs::create_directories(dir);
    WriteFileText(dir / L"VERSION", version);
    if (name == "store") {
      fs::copy_file(Built(STORE_SETUP_EXE), dir / L"Setup.exe");
      fs::copy_file(Built(LAUNCHER_EXE), dir / L"NimbrelLauncher.exe");
      fs::copy_file(Built(UNINSTALL_EXE), dir / L"Uninstall.exe");
      fs::copy_file(Built(ENGINE_EXE), dir / L"Nimbrel.exe");
      fs::copy_file(Built(TEST_STORE_EXE), dir / L"NimbrelStore.exe");
      WriteFileText(dir / L"resources" / L"icon" / L"apk.ico", "icon");
      WriteFileText(dir / L"resources" / L"skin" / L"deep" / L"layout.xml", "<layout/>");
    } else {
      // A name other than "store" and "box" gets the image's setup.
      fs::copy_file(Built(name == "box" ? BOX_SETUP_EXE : IMAGE_SETUP_EXE), dir / L"Setup.exe");
      WriteFileText(dir / L"payload" / L"readme.txt", name + " payload");
      // The explicit length is needed because the data begins with a zero byte; built from the
      // literal alone, the string would be empty. The zero also shows whether the payload is
      // copied as bytes rather than as text.
      WriteFileText(dir / L"payload" / L"sub" / L"data.bin", std::string("\0\x01\x02", 3));
    }
    return dir;
  }

  RunResult RunSetup(const fs::path& component, const std::wstring& args = kArgs) {
    return RunProgram(component / L"Setup.exe", args, dir_);
  }

  fs::path dir_;
};

TEST_F(DemoSetupWinTest, StoreInstallsUnderTheDefaultPathInThe64BitView) {
  const fs::path component = MakeComponent("store");
  const RunResult r = RunSetup(component);
  ASSERT_EQ(r.exit_code, 0u) << r.err;

  const fs::path app = ProgramFilesDir() / L"Zedmont" / L"Nimbrel" / L"Application";
  // The launcher, the uninstaller and the resources belong directly in Application, while the
  // store and the engine go into a folder named after the version. The launcher depends on this
  // layout: it searches the folders beside itself for NimbrelStore.exe.
  for (const wchar_t* file : {L"NimbrelLauncher.exe", L"Uninstall.exe", L"resources\\icon\\apk.ico",
                              L"resources\\skin\\deep\\layout.xml", L"1.2.3.4\\NimbrelStore.exe",
                              L"1.2.3.4\\Nimbrel.exe"}) {
    EXPECT_TRUE(fs::is_regular_file(app / file)) << fs::path(file).string();
  }
  EXPECT_EQ(testing_support::ReadFileText(app / L"resources" / L"skin" / L"deep" / L"layout.xml"),
            "<layout/>");
  EXPECT_NE(r.out.find("store 1.2.3.4 installed into"), std::string::npos) << r.out;

  const std::wstring key = std::wstring(kProductKey) + L"\\Nimbrel";
  // VERSION's line end is not part of the version.
  EXPECT_EQ(ReadSz(key, L"Version"), L"1.2.3.4");
  const auto service = ReadValue(key, L"ServiceInstalled");
  ASSERT_TRUE(service);
  EXPECT_EQ(service->first, static_cast<DWORD>(REG_DWORD));
  // Must be an ASSERT, because the next line reads a whole DWORD from these bytes and would run
  // past the end of a shorter value.
  ASSERT_EQ(service->second.size(), sizeof(DWORD));
  EXPECT_EQ(*reinterpret_cast<const DWORD*>(service->second.data()), 1u);
  // Written in the 64-bit view, not under the 32-bit programs' node.
  EXPECT_FALSE(KeyExists(key, KEY_WOW64_32KEY));
}

// Each component at a custom InstallPath: the store and the image follow it, the box keeps its
// own folder; each records its version under its own key.
TEST_F(DemoSetupWinTest, ComponentsFollowTheirInstallFolders) {
  struct Case {
    const char* component;
    std::wstring version_key;
    fs::path base;  // relative to the custom install path unless absolute
    std::vector<const wchar_t*> files;
  };
  const fs::path install = dir_ / L"My Nimbrel";
  const std::vector<Case> cases = {
      {"store",
       std::wstring(kProductKey) + L"\\Nimbrel",
       install / L"Application",
       {L"Uninstall.exe", L"5.6.7.8\\NimbrelStore.exe", L"resources\\icon\\apk.ico"}},
      {"image",
       std::wstring(kProductKey) + L"\\Image",
       install / L"Image",
       {L"readme.txt", L"sub\\data.bin"}},
      {"box", kBoxKey, ProgramFilesDir() / L"NimbrelBox", {L"readme.txt", L"sub\\data.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.component);
    // The cases share one fixture, so each starts by dropping the previous one's keys. The order
    // matters: Clean also deletes InstallPath, so it has to run before the value is written, and
    // the value has to be there before the setup starts.
    Clean();
    WriteSz(kProductKey, L"InstallPath", install.wstring());
    // VERSION ends in a bare "\n" here and in "\r\n" by default, so between them the tests cover
    // both line ends.
    const fs::path component = MakeComponent(std::string(c.component) + "", "5.6.7.8\n");
    const RunResult r = RunSetup(component);
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    for (const wchar_t* file : c.files)
      EXPECT_TRUE(fs::is_regular_file(c.base / file)) << (c.base / file).string();
    if (std::string(c.component) != "store") {
      EXPECT_EQ(testing_support::ReadFileText(c.base / L"sub" / L"data.bin"),
                std::string("\0\x01\x02", 3));
    }
    EXPECT_EQ(ReadSz(c.version_key, L"Version"), L"5.6.7.8");
    // Nothing under the default folder.
    EXPECT_FALSE(fs::exists(ProgramFilesDir() / L"Zedmont" / L"Nimbrel"));
    fs::remove_all(dir_ / L"Component");
  }
}

TEST_F(DemoSetupWinTest, NoServiceOptionLeavesTheServiceValueOut) {
  WriteSz(kProductKey, L"InstallPath", (dir_ / L"inst").wstring());
  const RunResult r = RunSetup(MakeComponent("store"), kArgsNoService);
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  const std::wstring key = std::wstring(kProductKey) + L"\\Nimbrel";
  EXPECT_EQ(ReadSz(key, L"Version"), L"1.2.3.4");
  EXPECT_FALSE(ReadValue(key, L"ServiceInstalled"));
}

TEST_F(DemoSetupWinTest, BadOptionsEndWithInvalidParameterBeforeInstalling) {
  const fs::path component = MakeComponent("image");
  // In turn: an unknown option after a good one, a value joined by an equals sign, an option
  // without its value, and a name without dashes. One component serves all four, as none of the
  // runs should get as far as installing.
  for (const wchar_t* args :
       {L"--install \"1\" --bogus \"1\"", L"--install=1", L"--install", L"install \"1\""}) {
    SCOPED_TRACE(fs::path(args).string());
    const RunResult r = RunSetup(component, args);
    // 87 is ERROR_INVALID_PARAMETER.
    EXPECT_EQ(r.exit_code, 87u);
    EXPECT_FALSE(r.err.empty());
    EXPECT_FALSE(KeyExists(std::wstring(kProductKey) + L"\\Image"));
    EXPECT_FALSE(fs::exists(ProgramFilesDir() / L"Zedmont" / L"Nimbrel" / L"Image"));
  }
}

TEST_F(DemoSetupWinTest, MissingVersionFails) {
  const fs::path component = MakeComponent("box");
  fs::remove(component / L"VERSION");
  const RunResult r = RunSetup(component);
  EXPECT_NE(r.exit_code, 0u);
  EXPECT_NE(r.err.find("VERSION"), std::string::npos) << r.err;
  // The version key doubles as the sign of a finished install, so a setup that gave up must not
  // have made it.
  EXPECT_FALSE(KeyExists(kBoxKey));
}

// A second install replaces the files; a file in use (open without sharing) cannot be replaced,
// which fails the setup and leaves the old file whole, with no temporary file beside it.
TEST_F(DemoSetupWinTest, FilesAreReplacedUnlessInUse) {
  const fs::path install = dir_ / L"inst";
  WriteSz(kProductKey, L"InstallPath", install.wstring());
  const fs::path component = MakeComponent("image");
  ASSERT_EQ(RunSetup(component).exit_code, 0u);
  const fs::path target = install / L"Image" / L"readme.txt";
  ASSERT_EQ(testing_support::ReadFileText(target), "image payload");

  WriteFileText(component / L"payload" / L"readme.txt", "second");
  RunResult r = RunSetup(component);
  ASSERT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_EQ(testing_support::ReadFileText(target), "second");

  WriteFileText(component / L"payload" / L"readme.txt", "third");
  // Share mode 0 refuses other opens of the file, for reading, writing or deleting, until the
  // handle is closed.
  HANDLE held = CreateFileW(target.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  r = RunSetup(component);
  // Closed before the checks, since reading the target back below would be refused as well.
  CloseHandle(held);
  EXPECT_NE(r.exit_code, 0u);
  EXPECT_NE(r.err.find("readme.txt"), std::string::npos) << r.err;
  EXPECT_EQ(testing_support::ReadFileText(target), "second");
  for (const auto& entry : fs::directory_iterator(install / L"Image"))
    EXPECT_EQ(entry.path().extension(), entry.is_directory() ? L"" : L".txt") << entry.path();
}

// The launcher starts the store of the highest version (3.10 is above 3.9) with the URL as one
// argument, whatever it holds; shortcuts' options get the default URL.
TEST_F(DemoSetupWinTest, LauncherStartsTheNewestStoreWithTheUrl) {
  const fs::path app = dir_ / L"Application";
  fs::create_directories(app);
  fs::copy_file(Built(LAUNCHER_EXE), app / L"NimbrelLauncher.exe");
  for (const wchar_t* version : {L"3.9.0.0", L"3.10.0.0", L"3.4.0.0"}) {
    fs::create_directories(app / version);
    fs::copy_file(Built(TEST_STORE_EXE), app / version / L"NimbrelStore.exe");
  }
  // The highest version of all, to show that a folder counts only if it holds a store.
  fs::create_directories(app / L"9.0.0.0");  // no store in it
  fs::create_directories(app / L"resources");

  struct Case {
    std::wstring args;
    std::wstring url;
  };
  const std::vector<Case> cases = {
      {L"", L"nimbrel://client/windowActive"},
      {L"\"nimbrel://app/x?a=1&b=\\\"c d\\\"\\\\\"", L"nimbrel://app/x?a=1&b=\"c d\"\\"},
      {L"--from \"2\" --launch-proc-name \"NimbrelStore.exe\"", L"nimbrel://client/windowActive"},
  };
  const fs::path written = app / L"3.10.0.0" / L"command_line.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(fs::path(c.args).string());
    std::error_code ec;
    // Without this the wait below would end at once on the file of the previous case and check the
    // wrong command line.
    fs::remove(written, ec);
    const RunResult r = RunProgram(app / L"NimbrelLauncher.exe", c.args, dir_);
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    // The launcher does not wait for the store.
    for (int i = 0; i < 300 && !fs::exists(written); ++i)
      std::this_thread::sleep_for(100ms);
    const std::string bytes = testing_support::ReadFileText(written);
    // Also guards the split below: given an empty string, CommandLineToArgvW returns the path of
    // the current program instead of no arguments.
    ASSERT_FALSE(bytes.empty());
    const std::wstring line(reinterpret_cast<const wchar_t*>(bytes.data()),
                            bytes.size() / sizeof(wchar_t));
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &argc);
    ASSERT_NE(argv, nullptr);
    // The strings are copied out first, because LocalFree releases the array and its texts as one
    // block.
    std::vector<std::wstring> args(argv, argv + argc);
    LocalFree(argv);
    // Exactly three arguments means that the URL was not split at its space or quotes. It also has
    // to hold before args is indexed below.
    ASSERT_EQ(args.size(), 3u) << fs::path(line).string();
    // Compares the files rather than the spelling of their paths, so a difference in case or a
    // short name does not matter.
    EXPECT_TRUE(fs::equivalent(args[0], app / L"3.10.0.0" / L"NimbrelStore.exe"));
    EXPECT_EQ(args[1], L"--pseudo-protocol");
    EXPECT_EQ(args[2], c.url);
  }
  for (const wchar_t* version : {L"3.9.0.0", L"3.4.0.0"})
    EXPECT_FALSE(fs::exists(app / version / L"command_line.txt")) << fs::path(version).string();
}

TEST_F(DemoSetupWinTest, LauncherWithoutAStoreFails) {
  // A version folder exists but is empty, so the launcher's search runs and finds nothing to
  // start.
  fs::create_directories(dir_ / L"Application" / L"1.0.0.0");
  fs::copy_file(Built(LAUNCHER_EXE), dir_ / L"Application" / L"NimbrelLauncher.exe");
  const RunResult r = RunProgram(dir_ / L"Application" / L"NimbrelLauncher.exe", L"", dir_);
  EXPECT_NE(r.exit_code, 0u);
  EXPECT_FALSE(r.err.empty());
}

TEST_F(DemoSetupWinTest, EngineSaysWhatItWasAsked) {
  const RunResult r = RunProgram(Built(ENGINE_EXE), L"--start \"a b\"", dir_);
  EXPECT_EQ(r.exit_code, 0u);
  // The engine prints its arguments after splitting, so the quotes around "a b" are gone from the
  // output.
  EXPECT_EQ(r.out, "Nimbrel demo engine: --start a b\r\n");
}

// The installed uninstaller removes both keys (not their neighbours) and the application folder;
// its own file, in use while it runs, is left for Windows to delete at the next restart.
TEST_F(DemoSetupWinTest, UninstallRemovesKeysAndApplicationFolder) {
  const fs::path install = dir_ / L"inst";
  WriteSz(kProductKey, L"InstallPath", install.wstring());
  ASSERT_EQ(RunSetup(MakeComponent("store")).exit_code, 0u);
  const fs::path app = install / L"Application";
  // Written by the test itself, so that the uninstaller surely has this key to remove.
  WriteSz(kUninstallKey, L"UninstallString", (app / L"Uninstall.exe").wstring());
  // The two neighbours catch a deletion that reaches too far: one shares the product's parent key,
  // the other has a name that begins with the product's.
  WriteSz(L"SOFTWARE\\Zedmont\\Other", L"Keep", L"1");
  WriteSz(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NimbrelOther", L"Keep", L"1");

  const RunResult r = RunProgram(app / L"Uninstall.exe", L"", dir_);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_FALSE(KeyExists(kProductKey));
  EXPECT_FALSE(KeyExists(kUninstallKey));
  EXPECT_EQ(ReadSz(L"SOFTWARE\\Zedmont\\Other", L"Keep"), L"1");
  EXPECT_EQ(
      ReadSz(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NimbrelOther", L"Keep"),
      L"1");
  // Clean does not cover this key, so the test removes it itself. The other neighbour goes with
  // SOFTWARE\Zedmont.
  DeleteTree(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NimbrelOther",
             KEY_WOW64_64KEY);
  EXPECT_FALSE(fs::exists(app / L"1.2.3.4"));
  EXPECT_FALSE(fs::exists(app / L"resources"));
  EXPECT_FALSE(fs::exists(app / L"NimbrelLauncher.exe"));
  // The uninstaller itself: gone, or down for deletion at the next restart.
  if (fs::exists(app / L"Uninstall.exe")) {
    const auto pending = ReadValue(L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                   L"PendingFileRenameOperations");
    ASSERT_TRUE(pending);
    // The value is a list of strings separated by zeros, so the text is built from its full length
    // rather than up to the first zero. An entry may carry a prefix before the path, hence the
    // search for a part of the text.
    const std::wstring text(reinterpret_cast<const wchar_t*>(pending->second.data()),
                            pending->second.size() / sizeof(wchar_t));
    std::wstring lower = text;
    std::wstring wanted = (app / L"Uninstall.exe").wstring();
    // Paths ignore case, so both sides are lowered before the search. The call takes a length and
    // so goes on past the zeros inside the list.
    CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
    CharLowerBuffW(wanted.data(), static_cast<DWORD>(wanted.size()));
    EXPECT_NE(lower.find(wanted), std::wstring::npos);
  }
}

// A second uninstall (keys already gone) still succeeds.
TEST_F(DemoSetupWinTest, UninstallWithoutKeysSucceeds) {
  // No InstallPath is set here, so the uninstaller has to work on the folder it stands in, which
  // is neither the default one nor one named in the registry.
  const fs::path app = dir_ / L"Application";
  fs::create_directories(app / L"1.0.0.0");
  fs::copy_file(Built(UNINSTALL_EXE), app / L"Uninstall.exe");
  const RunResult r = RunProgram(app / L"Uninstall.exe", L"", dir_);
  EXPECT_EQ(r.exit_code, 0u) << r.err;
  EXPECT_FALSE(fs::exists(app / L"1.0.0.0"));
}

}  // namespace
