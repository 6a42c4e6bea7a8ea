// Setup.exe of a demo component: the store application, the virtualisation box or the Android
// system image (DEMO_SETUP_ROLE, fixed at build time). The installer starts it in the unpacked
// component folder with: --install "1" --no-create-desktop-link "1" [--no-create-service ""]
// --no-create-start-menu-link "1". It copies the component's files from its own folder and
// records the version in the registry (64-bit view).
#include <windows.h>
// After windows.h.
#include <shlobj.h>

#include <string>
#include <string_view>

#include "tools/demo_product/win/demo_common.h"

#ifndef DEMO_SETUP_ROLE
#error "DEMO_SETUP_ROLE must be 1 (store), 2 (box) or 3 (image)"
#endif

namespace {

constexpr int kStore = 1;
constexpr int kBox = 2;
constexpr int kImage = 3;
constexpr int kRole = DEMO_SETUP_ROLE;
static_assert(kRole == kStore || kRole == kBox || kRole == kImage);

struct Options {
  bool create_service = true;
};

// Options come in pairs (name, value); the value is not looked at. Anything else, a name
// without its value included, is an invalid parameter.
bool ParseOptions(int argc, wchar_t** argv, Options* options) {
  for (int i = 1; i < argc; i += 2) {
    const std::wstring_view name = argv[i];
    const bool known = name == L"--install" || name == L"--no-create-desktop-link" ||
                       name == L"--no-create-start-menu-link" || name == L"--no-create-service";
    if (!known) {
      demo::PrintError(L"Setup.exe: unknown option " + std::wstring(name));
      return false;
    }
    if (i + 1 >= argc) {
      demo::PrintError(L"Setup.exe: option " + std::wstring(name) + L" needs a value");
      return false;
    }
    if (name == L"--no-create-service")
      options->create_service = false;
  }
  return true;
}

int Fail(std::wstring_view what, DWORD error) {
  demo::PrintError(L"Setup.exe: " + std::wstring(what) + L": " + demo::ErrorText(error));
  return demo::ExitCodeOf(error);
}

// Copies a file or folder of the component into place; a file that cannot be replaced fails.
int Copy(const std::wstring& from, const std::wstring& to) {
  std::wstring failed = to;
  DWORD e = 0;
  if (demo::IsDirectory(from)) {
    e = demo::CopyTree(from, to, &failed);
  } else {
    const size_t slash = to.find_last_of(L'\\');
    e = demo::CreateDirectories(to.substr(0, slash));
    if (!e)
      e = demo::CopyFileReplacing(from, to);
  }
  return e ? Fail(L"cannot copy to " + failed, e) : 0;
}

int SetString(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  const DWORD e = demo::WriteMachineString(key, name, value);
  return e ? Fail(L"cannot write HKLM\\" + std::wstring(key) + L"\\" + name, e) : 0;
}

int SetDword(const wchar_t* key, const wchar_t* name, DWORD value) {
  const DWORD e = demo::WriteMachineDword(key, name, value);
  return e ? Fail(L"cannot write HKLM\\" + std::wstring(key) + L"\\" + name, e) : 0;
}

// Launcher, uninstaller and resources in Application\, the store programs in
// Application\<version>\.
int InstallStore(const std::wstring& here, const std::wstring& version, const Options& options) {
  const std::wstring app = demo::JoinPath(demo::InstallPath(), L"Application");
  const std::wstring versioned = demo::JoinPath(app, version);
  int rc = Copy(demo::JoinPath(here, L"resources"), demo::JoinPath(app, L"resources"));
  for (const wchar_t* file : {L"NimbrelLauncher.exe", L"Uninstall.exe"}) {
    if (!rc)
      rc = Copy(demo::JoinPath(here, file), demo::JoinPath(app, file));
  }
  for (const wchar_t* file : {L"NimbrelStore.exe", L"Nimbrel.exe"}) {
    if (!rc)
      rc = Copy(demo::JoinPath(here, file), demo::JoinPath(versioned, file));
  }
  const std::wstring key = std::wstring(demo::kProductKey) + L"\\Nimbrel";
  if (!rc && options.create_service)
    rc = SetDword(key.c_str(), L"ServiceInstalled", 1);
  if (!rc)
    rc = SetString(key.c_str(), L"Version", version);
  if (!rc)
    demo::PrintOut(L"store " + version + L" installed into " + app);
  return rc;
}

// The 64-bit Program Files folder (this is a 64-bit program, so no redirection applies).
std::wstring ProgramFiles() {
  PWSTR path = nullptr;
  std::wstring out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &path)))
    out = path;
  CoTaskMemFree(path);
  return out.empty() ? std::wstring(L"C:\\Program Files") : out;
}

// The box has its own folder under Program Files.
int InstallBox(const std::wstring& here, const std::wstring& version) {
  int rc = Copy(demo::JoinPath(here, L"payload"), demo::JoinPath(ProgramFiles(), L"NimbrelBox"));
  if (!rc)
    rc = SetString(L"SOFTWARE\\NimbrelBox", L"Version", version);
  if (!rc)
    demo::PrintOut(L"box " + version + L" installed");
  return rc;
}

// The system image goes to the Image folder of the install path.
int InstallImage(const std::wstring& here, const std::wstring& version) {
  int rc = Copy(demo::JoinPath(here, L"payload"), demo::JoinPath(demo::InstallPath(), L"Image"));
  const std::wstring key = std::wstring(demo::kProductKey) + L"\\Image";
  if (!rc)
    rc = SetString(key.c_str(), L"Version", version);
  if (!rc)
    demo::PrintOut(L"image " + version + L" installed");
  return rc;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options))
    return ERROR_INVALID_PARAMETER;
  const std::wstring here = demo::ModuleDir();
  std::wstring version;
  if (const DWORD e = demo::ReadFirstLine(demo::JoinPath(here, L"VERSION"), &version))
    return Fail(L"cannot read " + demo::JoinPath(here, L"VERSION"), e);
  switch (kRole) {
    case kStore:
      return InstallStore(here, version, options);
    case kBox:
      return InstallBox(here, version);
    default:
      return InstallImage(here, version);
  }
}
