// The shell's own folder dialog, owned by the window, as Windows users know it.
#include <windows.h>

#include <shlobj.h>

#include "src/kits/dui/folder_picker.h"
#include "src/kits/dui/window.h"
#include "src/platform/text.h"

namespace dui {

std::optional<std::string> BrowseForFolder(Window* owner, const std::string& title) {
  const std::wstring prompt = platform::Utf8ToWide(title);
  BROWSEINFOW info{};
  info.hwndOwner =
      owner && owner->host() ? static_cast<HWND>(owner->host()->native_handle()) : nullptr;
  info.lpszTitle = prompt.c_str();
  // File-system folders only, no domain browsing, the resizable dialog with its own buttons.
  info.ulFlags = BIF_RETURNONLYFSDIRS | BIF_DONTGOBELOWDOMAIN | BIF_NEWDIALOGSTYLE;
  // The dialog runs its own loop; the owner takes no input meanwhile, as with the kit's boxes.
  if (owner && owner->host())
    owner->host()->SetInputEnabled(false);
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  if (owner && owner->host()) {
    owner->host()->SetInputEnabled(true);
    owner->host()->Focus();
  }
  if (!chosen)
    return std::nullopt;
  wchar_t path[MAX_PATH] = {};
  const bool ok = SHGetPathFromIDListW(chosen, path) != FALSE;
  CoTaskMemFree(chosen);
  if (!ok || !path[0])
    return std::nullopt;
  return platform::WideToUtf8(path);
}

}  // namespace dui
