#pragma once
// The shell's folder picker. On Windows it is the shell's own (SHBrowseForFolderW). On Linux, what
// that dialog shows is a modal dialog of the kit, owned by and centred over its owner, listing the
// personality's drives and the folders below them.
#include <functional>
#include <optional>
#include <string>

#include "src/kits/dui/geometry.h"
#ifndef _WIN32
#include "src/kits/dui/folder_tree.h"
#endif

namespace dui {

class Window;

// The chosen folder as a Windows path ("D:\Games"; "D:\" for a drive), or nullopt when the user
// cancels (Cancel, Escape, the close button, the window manager's close or Alt+F4). title is the
// prompt above the tree. An offscreen owner gets an offscreen picker.
std::optional<std::string> BrowseForFolder(Window* owner, const std::string& title);

#ifndef _WIN32
// Fixed places in the picker window, so that a test in another process can click with real input.
namespace folder_picker {

inline constexpr char kCaption[] = "浏览文件夹";  // the window's title
inline constexpr Size kSize{360, 430};
inline constexpr Rect kTree{12, 88, 330, 376};  // twelve rows of FolderTree::kRowHeight
inline constexpr Point kOk{214, 404};
inline constexpr Point kCancel{306, 404};
inline constexpr Point kClose{340, 16};
inline constexpr Point kScrollUp{339, 97};
inline constexpr Point kScrollDown{339, 367};

// On the text of the row shown at view_row (0: the top row in view) with its depth (0: a drive).
inline Point RowPoint(int view_row, int depth) {
  return {kTree.left + depth * FolderTree::kIndent + FolderTree::kExpanderWidth +
              FolderTree::kIconWidth + 16,
          kTree.top + view_row * FolderTree::kRowHeight + FolderTree::kRowHeight / 2};
}

// On the expander of that row.
inline Point ExpanderPoint(int view_row, int depth) {
  return {kTree.left + depth * FolderTree::kIndent + FolderTree::kExpanderWidth / 2,
          kTree.top + view_row * FolderTree::kRowHeight + FolderTree::kRowHeight / 2};
}

}  // namespace folder_picker

// Called with each picker once it is built, before its modal loop runs: a unit test posts its
// steps to the picker window (PostTask) and drives it with ClickForTesting, InjectKey and the
// "folder_tree" control (FolderTree::SelectPath). Process-wide for its lifetime.
class ScopedFolderPickerHookForTesting {
 public:
  using Hook = std::function<void(Window& picker)>;
  explicit ScopedFolderPickerHookForTesting(Hook hook);
  ~ScopedFolderPickerHookForTesting();
  ScopedFolderPickerHookForTesting(const ScopedFolderPickerHookForTesting&) = delete;
  ScopedFolderPickerHookForTesting& operator=(const ScopedFolderPickerHookForTesting&) = delete;

 private:
  Hook previous_;
};
#endif  // !_WIN32

}  // namespace dui
