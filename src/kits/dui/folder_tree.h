#pragma once
// The tree of the folder picker: the personality's drives, and below them the folders that a
// user may open, read from disk when a row is first opened.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/kits/dui/clock.h"
#include "src/kits/dui/control.h"

namespace dui {

class FolderTree : public Control {
 public:
  static constexpr int kRowHeight = 24;
  static constexpr int kIndent = 20;  // per level
  static constexpr int kExpanderWidth = 20;
  static constexpr int kIconWidth = 16;
  static constexpr int kWheelRows = 3;
  static constexpr int kDoubleClickMs = 500;  // Windows' default double-click time

  struct Row {
    std::string text;  // "本地磁盘 (C:)", "Games"
    std::string path;  // "C:\", "D:\Games"
    int depth = 0;
    bool expandable = false;
    bool expanded = false;
  };

  FolderTree();
  ~FolderTree() override;
  std::string_view GetClass() const override { return "FolderTree"; }

  // Reads the drives (again): every row closed, nothing selected, scrolled to the top.
  void LoadDrives();

  size_t row_count() const { return rows_.size(); }
  Row row(size_t index) const;
  int selected() const { return selected_; }  // -1: nothing
  std::optional<std::string> SelectedPath() const;
  int first_visible() const { return first_visible_; }
  int visible_rows() const;
  bool CanScroll() const { return static_cast<int>(rows_.size()) > visible_rows(); }
  // Row of a Windows path (letter case ignored); -1 when no row shows it.
  int FindRow(std::string_view path) const;

  void Select(int index);
  void Expand(int index, bool expand);
  // Opens a closed row, closes an open one; false when the row has no subfolders.
  bool Toggle(int index);
  void ScrollBy(int rows);
  // Opens the rows down to a Windows path and selects it; false when a part is not listed.
  bool SelectPath(std::string_view path);

  // Window coordinates of a row and of its expander; empty while scrolled out of view.
  Rect RowRect(int index) const;
  Rect ExpanderRect(int index) const;

  void SetPos(const Rect& rc) override;
  void OnMouseDownAt(Point pt) override;
  bool OnMouseWheel(int delta) override;
  bool OnKey(Key key, uint32_t modifiers) override;
  bool IsTabStop() const override { return true; }

 protected:
  void PaintText(Painter& painter) override;

 private:
  struct Node;
  void Rebuild();
  void EnsureVisible(int index);
  void Changed(std::string_view what);
  int RowAt(Point pt) const;

  std::vector<std::unique_ptr<Node>> roots_;
  std::vector<Node*> rows_;  // the open part of the tree, in display order
  int selected_ = -1;
  int first_visible_ = 0;
  int last_click_row_ = -1;
  Clock::TimePoint last_click_;
};

}  // namespace dui
