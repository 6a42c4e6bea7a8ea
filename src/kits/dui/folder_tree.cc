/*
 * Shows drives and their folders as a tree that scrolls and takes mouse and keyboard input. The
 * nodes own their children, while rows_ is a flat list of pointers to the nodes in open branches;
 * selection, scrolling, hit tests and painting use indexes into that list. Expand reads a folder's
 * children from disk when it is first opened, then Rebuild flattens the tree again and finds the
 * selected node's new index. Changed repaints and tells the window. Since rows_ points into
 * roots_, a change to the tree must reach Rebuild before rows_ is used again.
 */
#include "src/kits/dui/folder_tree.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "src/kits/dui/window.h"
#include "src/platform/drives.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace dui {

namespace fs = std::filesystem;

// Owned through roots_ or the parent's children, so its address holds while siblings are added.
// parent is a plain back pointer, null for a drive.
struct FolderTree::Node {
  std::string text;
  std::string path;
  int depth = 0;
  Node* parent = nullptr;
  // Set once the children have been read. Closing a row keeps it set, so later changes on disk
  // appear only after LoadDrives makes new nodes.
  bool listed = false;
  // First set from HasFolders, then corrected by Expand once the children are really listed.
  bool expandable = false;
  bool expanded = false;
  std::vector<std::unique_ptr<Node>> children;
};

namespace {

// What Explorer calls a drive without a volume label.
std::wstring DefaultDriveName(platform::DriveType type) {
  switch (type) {
    case platform::DriveType::kRemovable:
      return L"可移动磁盘";
    case platform::DriveType::kCdrom:
      return L"CD 驱动器";
    case platform::DriveType::kRemote:
      return L"网络驱动器";
    default:
      return L"本地磁盘";
  }
}

// A folder a user may open: a directory (links followed), not hidden, readable and searchable.
bool IsListable(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  if (name.empty() || name[0] == '.')
    return false;
  std::error_code ec;
  if (!entry.is_directory(ec))
    return false;
  // Reading gives the names inside; the search permission is needed to reach what they name.
  return access(entry.path().c_str(), R_OK | X_OK) == 0;
}

std::optional<fs::path> HostPathOf(const std::string& windows_path) {
  return platform::ToHostPath(platform::Utf8ToWide(windows_path));
}

// Listable subfolder names, in Explorer's order (case-blind, then as written).
std::vector<std::string> ListFolders(const std::string& windows_path) {
  std::vector<std::string> names;
  std::optional<fs::path> host = HostPathOf(windows_path);
  if (!host)
    return names;
  // The error_code overloads keep an unreadable folder from throwing. An error ends the loop, and
  // the names found so far are kept.
  std::error_code ec;
  for (fs::directory_iterator it(*host, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (IsListable(*it))
      names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    std::wstring fa = platform::FoldCase(platform::Utf8ToWide(a));
    std::wstring fb = platform::FoldCase(platform::Utf8ToWide(b));
    // A case-sensitive disk can hold both "Games" and "games". They fold to the same text, so the
    // plain comparison gives them a fixed order.
    return fa != fb ? fa < fb : a < b;
  });
  return names;
}

// Decides whether a row gets an expander without listing the whole folder: the first listable
// subfolder ends the search.
bool HasFolders(const std::string& windows_path) {
  std::optional<fs::path> host = HostPathOf(windows_path);
  if (!host)
    return false;
  std::error_code ec;
  for (fs::directory_iterator it(*host, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (IsListable(*it))
      return true;
  }
  return false;
}

// Centred on (cx, cy): pointing down for an open row, right for a closed one.
void DrawTriangle(Painter& painter, double cx, double cy, bool open, Color color) {
  if (open) {
    const PointF points[] = {{cx - 4, cy - 2}, {cx + 4, cy - 2}, {cx, cy + 3}};
    painter.FillPolygon(points, color);
  } else {
    const PointF points[] = {{cx - 2, cy - 4}, {cx + 3, cy}, {cx - 2, cy + 4}};
    painter.FillPolygon(points, color);
  }
}

void DrawDriveIcon(Painter& painter, int x, int y) {
  painter.FillRoundRect({x + 1, y + 5, x + 15, y + 13}, 2, 2, 0xff8a94a6);
  painter.FillRect({x + 11, y + 9, x + 13, y + 11}, 0xff4cd964);
}

void DrawFolderIcon(Painter& painter, int x, int y) {
  const PointF tab[] = {{x + 1.0, y + 3.0},  {x + 6.0, y + 3.0},   {x + 8.0, y + 5.0},
                        {x + 15.0, y + 5.0}, {x + 15.0, y + 14.0}, {x + 1.0, y + 14.0}};
  painter.FillPolygon(tab, 0xffe8b83e);
  painter.FillRect({x + 1, y + 6, x + 15, y + 14}, 0xfff8d775);
}

}  // namespace

FolderTree::FolderTree() = default;
FolderTree::~FolderTree() = default;

void FolderTree::LoadDrives() {
  roots_.clear();
  for (const platform::DriveInfo& d : platform::EnumerateDrives()) {
    auto node = std::make_unique<Node>();
    // A drive with an empty label gets a name by its type, so the row text is never just the
    // letter in brackets.
    std::wstring name = d.label.empty() ? DefaultDriveName(d.type) : d.label;
    node->text = platform::WideToUtf8(name + L" (" + std::wstring(1, d.letter) + L":)");
    // The root keeps its trailing backslash, as in "C:\", and SelectPath builds the same form to
    // find the drive's row.
    node->path = platform::WideToUtf8(std::wstring(1, d.letter) + L":\\");
    node->expandable = HasFolders(node->path);
    roots_.push_back(std::move(node));
  }
  // Reset before Rebuild, because rows_ still points to the nodes freed above and Rebuild would
  // otherwise take one of them as the selection to keep.
  selected_ = -1;
  first_visible_ = 0;
  last_click_row_ = -1;
  Rebuild();
  Changed("itemexpand");
}

// Flattens the open branches depth first, each parent directly before its children. The selection
// is remembered by node, since its index shifts when rows above it come or go; if its node is no
// longer shown, nothing is selected.
void FolderTree::Rebuild() {
  Node* keep =
      selected_ >= 0 && selected_ < static_cast<int>(rows_.size()) ? rows_[selected_] : nullptr;
  rows_.clear();
  // The lambda receives itself as an argument because it has no name of its own to recurse by.
  auto add = [this](auto& self, const std::vector<std::unique_ptr<Node>>& nodes) -> void {
    for (const auto& n : nodes) {
      rows_.push_back(n.get());
      if (n->expanded)
        self(self, n->children);
    }
  };
  add(add, roots_);
  selected_ = -1;
  for (size_t i = 0; keep && i < rows_.size(); ++i) {
    if (rows_[i] == keep)
      selected_ = static_cast<int>(i);
  }
  // Moves nothing by itself, but clamps first_visible_ when the list has become shorter.
  ScrollBy(0);
}

FolderTree::Row FolderTree::row(size_t index) const {
  // Throws std::out_of_range for a bad index. The result is a copy, so it stays usable after the
  // nodes change.
  const Node* n = rows_.at(index);
  return Row{n->text, n->path, n->depth, n->expandable, n->expanded};
}

std::optional<std::string> FolderTree::SelectedPath() const {
  if (selected_ < 0)
    return std::nullopt;
  return rows_[selected_]->path;
}

int FolderTree::visible_rows() const {
  // Counts whole rows: a height of 100 gives 100 / 24 = 4. The minimum of 1 keeps the scroll
  // arithmetic working in a view lower than one row.
  return std::max(1, pos().height() / kRowHeight);
}

// Searches the shown rows only, so a folder inside a closed branch gives -1 even if it has been
// listed.
int FolderTree::FindRow(std::string_view path) const {
  std::wstring want = platform::Utf8ToWide(path);
  for (size_t i = 0; i < rows_.size(); ++i) {
    if (platform::EqualsIgnoreCase(platform::Utf8ToWide(rows_[i]->path), want))
      return static_cast<int>(i);
  }
  return -1;
}

void FolderTree::Select(int index) {
  if (index < 0 || index >= static_cast<int>(rows_.size()))
    return;
  // Done before the check below, so selecting the current row again scrolls it back into view
  // without a second notification.
  EnsureVisible(index);
  if (index == selected_)
    return;
  selected_ = index;
  Changed("itemselect");
}

void FolderTree::Expand(int index, bool expand) {
  if (index < 0 || index >= static_cast<int>(rows_.size()))
    return;
  Node* n = rows_[index];
  if (expand && !n->listed) {
    // Marked before reading, so a folder that turns out empty or unreadable is not read again at
    // the next attempt.
    n->listed = true;
    n->children.clear();
    for (const std::string& name : ListFolders(n->path)) {
      auto child = std::make_unique<Node>();
      child->text = name;
      child->path = platform::WideToUtf8(
          platform::JoinWindowsPath(platform::Utf8ToWide(n->path), platform::Utf8ToWide(name)));
      child->depth = n->depth + 1;
      child->parent = n;
      child->expandable = HasFolders(child->path);
      n->children.push_back(std::move(child));
    }
    n->expandable = !n->children.empty();
  }
  // A folder without listable subfolders cannot be open; asking for it ends at the check below
  // with no notification.
  expand = expand && n->expandable;
  if (n->expanded == expand)
    return;
  n->expanded = expand;
  // A selection inside a closed branch moves up to the branch, as in Explorer.
  if (!expand && selected_ > index) {
    // Must run before Rebuild, which would drop a selection that is no longer shown. Descendants
    // come after their branch in rows_, hence the test for a greater index; the branch's own index
    // does not change when it closes.
    for (Node* p = rows_[selected_]->parent; p; p = p->parent) {
      if (p == n) {
        selected_ = index;
        Changed("itemselect");
        break;
      }
    }
  }
  Rebuild();
  Changed("itemexpand");
}

bool FolderTree::Toggle(int index) {
  if (index < 0 || index >= static_cast<int>(rows_.size()))
    return false;
  Expand(index, !rows_[index]->expanded);
  // Read after Expand, which may just have found the folder empty. The index still fits, since
  // opening or closing changes only the rows after it.
  return rows_[index]->expandable;
}

void FolderTree::ScrollBy(int rows) {
  // The last start that still fills the view: 30 rows with 10 visible give 20, so scrolling by 3
  // from 18 stops at 20. A list shorter than the view gives 0.
  int last = std::max(0, static_cast<int>(rows_.size()) - visible_rows());
  int first = std::clamp(first_visible_ + rows, 0, last);
  if (first != first_visible_) {
    first_visible_ = first;
    Invalidate();
  }
}

void FolderTree::EnsureVisible(int index) {
  if (index < first_visible_) {
    ScrollBy(index - first_visible_);
  } else if (index >= first_visible_ + visible_rows()) {
    // Scrolls just far enough to make the row the last visible one: from first row 0 with 10
    // visible, index 12 gives 12 - 0 - 10 + 1 = 3, showing rows 3 to 12.
    ScrollBy(index - first_visible_ - visible_rows() + 1);
  }
}

// Walks down one part at a time. "D:\Games\Old" starts at the row of "D:\", opens it to find
// "D:\Games", then opens that to find "D:\Games\Old". On failure the selection stays as it was,
// but branches opened on the way remain open.
bool FolderTree::SelectPath(std::string_view path) {
  std::wstring wide = platform::NormalizeWindowsPath(platform::Utf8ToWide(path));
  if (wide.size() < 2 || wide[1] != L':')
    return false;
  std::wstring current = wide.substr(0, 2) + L"\\";
  int index = FindRow(platform::WideToUtf8(current));
  std::wstring rest = wide.size() > 3 ? wide.substr(3) : L"";
  while (index >= 0 && !rest.empty()) {
    size_t sep = rest.find(L'\\');
    std::wstring part = rest.substr(0, sep);
    rest = sep == std::wstring::npos ? L"" : rest.substr(sep + 1);
    // Two separators in a row leave an empty part, which names no folder.
    if (part.empty())
      continue;
    // The children get rows only once their parent is open, so this must come before FindRow. It
    // also rebuilds rows_, which is why the index is looked up anew.
    Expand(index, true);
    current = platform::JoinWindowsPath(current, part);
    index = FindRow(platform::WideToUtf8(current));
  }
  if (index < 0)
    return false;
  Select(index);
  return true;
}

Rect FolderTree::RowRect(int index) const {
  int view = index - first_visible_;
  if (index < 0 || index >= static_cast<int>(rows_.size()) || view < 0 || view >= visible_rows())
    return {};
  // With first_visible_ 3, row 5 is at view position 2 and starts 48 pixels below the top.
  int top = pos().top + view * kRowHeight;
  return {pos().left, top, pos().right, top + kRowHeight};
}

Rect FolderTree::ExpanderRect(int index) const {
  Rect row = RowRect(index);
  if (row.empty())
    return {};
  // A row at depth 2 has its expander from 40 to 60 pixels right of the control's left edge.
  int left = row.left + rows_[index]->depth * kIndent;
  return {left, row.top, left + kExpanderWidth, row.bottom};
}

int FolderTree::RowAt(Point pt) const {
  if (!pos().Contains(pt))
    return -1;
  int index = first_visible_ + (pt.y - pos().top) / kRowHeight;
  // The RowRect test rejects the strip below the last whole row: in a height of 100, y = 98
  // divides to position 4, but only positions 0 to 3 are shown.
  return index < static_cast<int>(rows_.size()) && !RowRect(index).empty() ? index : -1;
}

void FolderTree::SetPos(const Rect& rc) {
  // Comes first, because ScrollBy works out the visible rows from the new position.
  Control::SetPos(rc);
  ScrollBy(0);  // a taller view may show the end of the list without scrolling
}

void FolderTree::OnMouseDownAt(Point pt) {
  Control::OnMouseDownAt(pt);
  if (window())
    window()->SetFocus(this);
  int index = RowAt(pt);
  if (index < 0)
    return;
  if (ExpanderRect(index).Contains(pt)) {
    // A click on the expander must not count as the first half of a double click on the row.
    last_click_row_ = -1;
    Toggle(index);
    return;
  }
  Clock::TimePoint now = Clock::Current().Now();
  bool double_click =
      index == last_click_row_ && now - last_click_ <= std::chrono::milliseconds(kDoubleClickMs);
  Select(index);
  if (double_click) {
    // Forgets the pair, so a quick third click starts a new one instead of toggling back.
    last_click_row_ = -1;
    Toggle(index);
  } else {
    last_click_row_ = index;
    last_click_ = now;
  }
}

bool FolderTree::OnMouseWheel(int delta) {
  // A positive delta moves towards the top: 1 scrolls by -3 rows.
  ScrollBy(-delta * kWheelRows);
  return true;
}

bool FolderTree::OnKey(Key key, uint32_t) {
  const int count = static_cast<int>(rows_.size());
  // With no rows the key is reported as not handled.
  if (count == 0)
    return false;
  switch (key) {
    case Key::kUp:
      Select(selected_ < 0 ? 0 : std::max(0, selected_ - 1));
      return true;
    case Key::kDown:
      Select(selected_ < 0 ? 0 : std::min(count - 1, selected_ + 1));
      return true;
    // Opens a closed row first; on an open row it steps to the first child, which directly follows
    // its parent in rows_.
    case Key::kRight:
      if (selected_ < 0) {
        Select(0);
      } else if (!rows_[selected_]->expanded) {
        Expand(selected_, true);
      } else if (selected_ + 1 < count && rows_[selected_ + 1]->parent == rows_[selected_]) {
        Select(selected_ + 1);
      }
      return true;
    // Closes an open row, otherwise goes to the parent. A closed drive has no parent, so nothing
    // moves, yet the key counts as handled.
    case Key::kLeft:
      if (selected_ < 0) {
        Select(0);
      } else if (rows_[selected_]->expanded) {
        Expand(selected_, false);
      } else if (Node* parent = rows_[selected_]->parent) {
        // Searches backwards because a parent stands before its children.
        for (int i = selected_ - 1; i >= 0; --i) {
          if (rows_[i] == parent) {
            Select(i);
            break;
          }
        }
      }
      return true;
    default:
      return false;
  }
}

void FolderTree::Changed(std::string_view what) {
  Invalidate();
  if (window())
    window()->SendNotify(this, what);
}

void FolderTree::PaintText(Painter& painter) {
  const bool focused = window() && window()->focus() == this;
  // The list may end before the view does, so the smaller bound keeps rows_[i] in range.
  const int end = std::min(static_cast<int>(rows_.size()), first_visible_ + visible_rows());
  for (int i = first_visible_; i < end; ++i) {
    const Node* n = rows_[i];
    Rect row = RowRect(i);
    if (i == selected_) {
      Rect band{row.left + 1, row.top, row.right - 1, row.bottom};
      painter.FillRect(band, focused ? 0xffcce8ff : 0xffd9d9d9);
      if (focused)
        painter.StrokeRect(band, 1, 0xff99d1ff);
    }
    // The expander's space is kept even for a row without a triangle, so icons and names at one
    // depth line up.
    Rect exp = ExpanderRect(i);
    if (n->expandable) {
      DrawTriangle(painter, exp.left + exp.width() / 2.0, exp.top + exp.height() / 2.0, n->expanded,
                   n->expanded ? 0xff404040 : 0xff808080);
    }
    const int icon_y = row.top + (kRowHeight - 16) / 2;
    if (n->depth == 0) {
      DrawDriveIcon(painter, exp.right, icon_y);
    } else {
      DrawFolderIcon(painter, exp.right, icon_y);
    }
    TextStyle style;
    style.end_ellipsis = true;
    // The name starts 6 pixels after the icon: at depth 1 that is 20 + 20 + 16 + 6 = 62 from the
    // row's left edge.
    Rect text{exp.right + kIconWidth + 6, row.top, row.right - 4, row.bottom};
    painter.DrawText(n->text, text, GetFontSpec(), text_color(), style);
  }
}

}  // namespace dui
