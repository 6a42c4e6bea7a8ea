// Install stage: registry values, the unpack library, each component's archive and setup, and
// the product's registration.
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <utility>

#include "src/common/base/command_line_builder.h"
#include "src/common/base/deployment.h"
#include "src/common/base/desktop_integration.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/impl/install.h"
#include "src/platform/drives.h"
#include "src/platform/paths.h"
#include "src/platform/resources.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

using platform::Hive;

std::wstring Wide(const std::string& s) {
  return platform::Utf8ToWide(s);
}
std::string Utf8(const std::wstring& s) {
  return platform::WideToUtf8(s);
}

}  // namespace

// Looks up to six times: before each of five one-second sleeps and once after the last, so a file
// that appears during the fifth second still counts. An empty list succeeds at once.
bool Install::WaitForFileLanded(const std::vector<std::wstring>& paths) {
  auto all_there = [&paths] {
    for (const std::wstring& p : paths) {
      if (!platform::PathExists(p))
        return false;
    }
    return true;
  };
  for (int round = 0; round < 5; ++round) {
    if (all_there())
      return true;
    options_.clock->Sleep(std::chrono::seconds(1));
  }
  if (all_there())
    return true;
  for (const std::wstring& p : paths) {
    if (platform::PathExists(p))
      continue;
    Fail(kExitFileMissing, {}, {Utf8(platform::WindowsBaseName(p))});
    NLOG("file not found, {}", Utf8(p));
    break;
  }
  return false;
}

bool Install::PreRegistration() {
  const std::wstring& root = base::ProductLocations::Instance().root_key();
  // The values are written in order and the first failure stops the rest. An InstallPath already
  // written is not taken back.
  if (!base::WriteRegText(Hive::kLocalMachine, root, L"InstallPath", choices_.install_path) ||
      !base::WriteRegText(Hive::kLocalMachine, root, L"NimbrelData", choices_.data_path)) {
    Fail(kExitRegistryWriteFailed);
    return false;
  }
  return true;
}

bool Install::ReleaseUnzipTool() {
  // The result is not checked here, because a missing folder shows up below when the file cannot
  // be opened.
  platform::CreateDirectoryTree(platform::WindowsDirName(unpack_library_path_));
  auto resource = platform::FindResource("CUSTOM", 103);
  // With no embedded resource nothing is written, and the final wait decides: a library already at
  // the path is enough, otherwise the step fails with the file-missing code.
  if (resource && !resource->empty()) {
    auto host = platform::ToHostPath(unpack_library_path_);
    int error = 0;
    if (!host) {
      error = 3;  // ERROR_PATH_NOT_FOUND
    } else {
      std::error_code ec;
      // The error_code overload keeps a failed removal from throwing. Its result is ignored, since
      // opening the file next shows whether the path can be written.
      std::filesystem::remove(*host, ec);
      std::ofstream out(*host, std::ios::binary | std::ios::trunc);
      if (!out)
        error = errno ? errno : 5;
      out.write(reinterpret_cast<const char*>(resource->data()),
                static_cast<std::streamsize>(resource->size()));
      // Buffered bytes may reach the disk only on close, so the stream is tested after it; a test
      // before would miss a disk that fills up at the end. An error from opening is kept, not
      // replaced.
      out.close();
      if (!error && out.fail())
        error = errno ? errno : 29;  // ERROR_WRITE_FAULT
    }
    if (error) {
      NLOG("ReleaseRC false, file path: {}, native code: {}", Utf8(unpack_library_path_), error);
      Fail(kExitUnpackLibraryFailed, {error}, {Utf8(unpack_library_path_)});
      return false;
    }
  }
  return WaitForFileLanded({unpack_library_path_});
}

bool Install::InstallComps() {
  const GlobalConfig& config = Config();
  const size_t n = components_.size();
  for (size_t i = 0; i < n; ++i) {
    const data::Component& c = components_[i];
    SetCurrentComponent(c.name);
    std::wstring unpack = UnpackFolder(c);
    // A stop lets the running setup finish but starts no further component.
    if (control() == kControlCancelled) {
      NLOG("install cancelled before {}", c.name);
      SetCancelledCode();
      return false;
    }
    ComponentNotice(i, n, c.type);
    NLOG("start install {}", c.name);
    if (!UnzipComponent(c, unpack))
      return false;
    NLOG("extract file success");
    // Only the store component is checked for particular files. Two of them, the launcher and the
    // uninstaller, carry the names that Registration later enters in the system.
    if (c.type == base::kComponentStore &&
        !WaitForFileLanded({platform::JoinWindowsPath(unpack, L"NimbrelLauncher.exe"),
                            platform::JoinWindowsPath(unpack, L"Uninstall.exe"),
                            platform::JoinWindowsPath(unpack, L"resources\\icon\\apk.ico")})) {
      return false;
    }
    if (!ExecuteSetup(unpack))
      return false;
    NLOG("execute setup success");
    // The archive goes only after its setup has succeeded, so a failed setup leaves it on disk.
    if (config.install_ui == 1)
      platform::RemoveFileW(ArchivePath(c));
    NLOG("install success {}", c.name);
  }
  // Reached only when every component is installed. The failure returns above leave the name set,
  // so it still points at the component that failed.
  SetCurrentComponent(std::string());
  return true;
}

bool Install::UnzipComponent(const data::Component& c, const std::wstring& unpack_folder) {
  // An archive that cannot fit is not unpacked at all: the disk would fill up three times.
  platform::RemoveTree(unpack_folder);
  // The old unpack folder is gone before the drive is asked, so the space it held counts as free.
  uint64_t needed = 0;
  // Only a path with a drive letter, such as "C:\x", can be checked. For a network path, an
  // unknown size or an unreadable drive the extraction is simply tried.
  if (unpack_folder.size() > 1 && unpack_folder[1] == L':' &&
      options_.unpacker->UnpackedSize(unpack_library_path_, ArchivePath(c), &needed)) {
    auto drive = platform::GetDriveInfo(unpack_folder[0]);
    // An exact fit passes: with 500 bytes needed and 500 free the extraction goes ahead, with 501
    // needed it is refused.
    if (drive && needed > drive->free_bytes) {
      NLOG("not enough disk space to extract {}, needed: {}, free: {}", c.name, needed,
           drive->free_bytes);
      Fail(kExitUnpackFailed, {ENOSPC});
      return false;
    }
  }
  int last_error = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Each attempt starts without the folder, so files left by a broken attempt cannot mix with
    // the next one's.
    platform::RemoveTree(unpack_folder);
    int code = 0;
    std::string message;
    if (options_.unpacker->Extract(unpack_library_path_, ArchivePath(c), unpack_folder, &code,
                                   &message)) {
      return true;
    }
    NLOG("extract file fail, error code: {}, error message: {}", code, message);
    // Only the last attempt's code reaches the outcome; the earlier ones are found in the log
    // alone.
    last_error = code;
  }
  // Without a code of its own the stage would end with the code left by the download (0), and
  // the run would be reported as a success.
  Fail(kExitUnpackFailed, {last_error});
  return false;
}

bool Install::ExecuteSetup(const std::wstring& unpack_folder) {
  base::CommandLineMap args{
      {"install", "1"}, {"no-create-desktop-link", "1"}, {"no-create-start-menu-link", "1"}};
  // Only the exact value 0 adds this switch; with any other value the argument is left out
  // altogether.
  if (choices_.auto_start_market == 0)
    args["no-create-service"] = "";
  std::wstring program = platform::JoinWindowsPath(unpack_folder, L"Setup.exe");
  uint32_t code = options_.setup_runner->Run(program, base::BuildCommandLine(args));
  if (code != 0) {
    // The outcome holds signed codes, so large exit codes turn negative: 0xC0000005 is recorded as
    // -1073741819. A program that could not be started lands here too, with the system's error
    // code.
    Fail(kExitSetupFailed, {static_cast<int32_t>(code)});
    NLOG("execute setup fail, code: {}", code);
    return false;
  }
  return true;
}

bool Install::PostRegistration() {
  const GlobalConfig& config = Config();
  auto& loc = base::ProductLocations::Instance();
  // A configured -1 means that the type is worked out from the component list and written on every
  // run: box and image together give 0, a box alone gives 1. Any other configured value only fills
  // a type that is still -1 and never replaces one already set.
  if (config.client_type == -1) {
    bool has_box = false, has_image = false;
    for (const data::Component& c : components_) {
      has_box |= c.type == base::kComponentBox;
      has_image |= c.type == base::kComponentImage;
    }
    loc.SetClientType(has_box && has_image ? 0 : 1);
  } else if (loc.GetClientType() == -1) {
    loc.SetClientType(config.client_type);
  }
  loc.SetExperimentId(config.experiment_id.get());
  // Only this write decides the result; the type and experiment id above are set without a check.
  if (!base::WriteRegText(Hive::kLocalMachine, loc.root_key(), L"Version", Wide(main_version_))) {
    Fail(kExitRegistryWriteFailed);
    return false;
  }
  return true;
}

bool Install::Registration() {
  // From the chosen folder, not read back from the registry the pre-registration wrote.
  const std::wstring store = base::StoreFolderIn(choices_.install_path);
  const std::wstring uninstaller = platform::JoinWindowsPath(store, L"Uninstall.exe");
  // Without its uninstall entry or its protocol the product is not installed: the store cannot
  // be started through it and the machine cannot remove it.
  bool ok =
      base::WriteUninstallEntry(L"Nimbrel", uninstaller, uninstaller, L"Pelivo",
                                Wide(main_version_), Wide(base::GetDeployment().company_name));
  if (!ok)
    NLOG("write uninstall entry fail");
  // Tried even when the uninstall entry failed, so one run logs both problems. The auto-start
  // switches are written in either case, and the failure code is set once at the end.
  if (!base::RegisterUrlProtocol(L"Nimbrel", L"Nimbrel class",
                                 platform::JoinWindowsPath(store, L"NimbrelLauncher.exe"))) {
    NLOG("register url protocol fail");
    ok = false;
  }
  base::WriteAutoStartSwitches(choices_.auto_start_market != 0);
  if (!ok)
    Fail(kExitRegistryWriteFailed);
  return ok;
}

void Install::MarkOemCounter() {
  // exchange returns the old flag while setting it, so only the first call on this object gets
  // past. The flag is a plain bool, so calls must stay on one thread.
  if (std::exchange(oem_marked_, true))
    return;
  base::NoteInstallationSource("plv");
}

}  // namespace nimbrel
