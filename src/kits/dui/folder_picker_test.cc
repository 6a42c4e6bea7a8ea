// The folder picker, offscreen, driven from inside its modal loop.
#include "src/kits/dui/folder_picker.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "src/kits/dui/offscreen_host.h"
#include "src/kits/dui/testing/zip_builder.h"
#include "src/kits/dui/window.h"
#include "src/platform/prefix.h"

namespace dui {
namespace {

namespace fs = std::filesystem;

// Gives each test a prefix of its own whose drives.json maps D: to a folder on the host, plus an
// offscreen window to own the picker. Browse opens the picker and runs a test's steps inside the
// modal loop. The steps have to close the picker themselves, because Browse returns when that loop
// ends.
class FolderPickerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // D: is a folder of the test holding a few folders, a hidden one and a file.
    disk_ = prefix_.path() / "disk_d";
    for (const char* name : {"Games", "apps", "zeta", "Beta", ".cache"})
      fs::create_directories(disk_ / name);
    fs::create_directories(disk_ / "Games" / "Steam");
    std::ofstream(disk_ / "readme.txt") << "x";
    std::ofstream(prefix_.path() / "drives.json")
        << R"({"D": {"path": ")" << disk_.string() << R"(", "label": "Local Disk"}})";
    owner_ = std::make_unique<Window>(
        testing::MakeSkin({{"o.xml", testing::WrapLayout("size=\"664,480\"", "<Control/>")}}));
    ASSERT_TRUE(owner_->Load("o.xml"));
    // The kind is spelled out because this window has no owner: kAuto would give an X11 window
    // here unless a ScopedOffscreenHostsForTesting were alive. The picker then takes its offscreen
    // kind from this owner.
    ASSERT_TRUE(owner_->Create(nullptr, "owner", HostKind::kOffscreen));
  }

  // Runs the picker with steps that run inside its loop.
  std::optional<std::string> Browse(std::function<void(Window&, FolderTree&)> steps) {
    // The hook runs before the modal loop, so it posts the steps instead of running them.
    // Capturing by reference works because BrowseForFolder blocks until the picker closes, while
    // the hook and steps are still in scope.
    ScopedFolderPickerHookForTesting hook([&](Window& picker) {
      picker.PostTask(
          [&picker, &steps] { steps(picker, *picker.Find<FolderTree>("folder_tree")); });
    });
    return BrowseForFolder(owner_.get(), "");
  }

  // Sends raw window coordinates, so the window has to find the control under the point and the
  // tree has to find the row. ClickForTesting, by contrast, is handed the control.
  static void ClickAt(Window& w, Point pt) {
    w.InjectMouseMove(pt);
    w.InjectMouseDown(pt);
    w.InjectMouseUp(pt);
  }

  // Depth is shown as leading spaces, so a folder directly below a drive reads " Games" and a
  // drive has no space. One list comparison thus checks order and nesting together.
  static std::vector<std::string> Texts(const FolderTree& tree) {
    std::vector<std::string> out;
    for (size_t i = 0; i < tree.row_count(); ++i)
      out.push_back(std::string(tree.row(i).depth, ' ') + tree.row(i).text);
    return out;
  }

  // Members are destroyed in reverse order, so the owner window goes before the prefix.
  platform::ScopedPrefixForTesting prefix_;
  fs::path disk_;
  std::unique_ptr<Window> owner_;
};

TEST_F(FolderPickerTest, MouseSelectsADriveOpensItAndPicksAFolder) {
  std::vector<std::string> shown;
  auto chosen = Browse([&](Window& w, FolderTree& tree) {
    EXPECT_FALSE(dynamic_cast<OffscreenHost*>(owner_->host())->input_enabled());  // modal
    EXPECT_FALSE(w.FindControl("ok_btn")->IsEnabled());  // nothing chosen yet
    int d = tree.FindRow("D:\\");
    ASSERT_GE(d, 0);
    // The centre of a row is clear of its expander: with the tree spanning x 12 to 330 the click
    // lands at x 171, while the expander of a drive covers 12 to 31. It therefore selects the row
    // without opening it.
    ClickAt(w, tree.RowRect(d).center());
    EXPECT_EQ(tree.SelectedPath(), "D:\\");
    ClickAt(w, tree.ExpanderRect(d).center());
    shown = Texts(tree);
    // The lower-case spelling checks that FindRow ignores case. The result below still has to be
    // "D:\Games", spelled as on disk.
    int games = tree.FindRow("d:\\games");
    ASSERT_GE(games, 0);
    ClickAt(w, tree.RowRect(games).center());
    EXPECT_TRUE(w.ClickForTesting(w.FindControl("ok_btn")));
  });
  EXPECT_EQ(chosen, "D:\\Games");
  // Drives in letter order with their labels; only visible folders, sorted ignoring case.
  EXPECT_EQ(shown, (std::vector<std::string>{"本地磁盘 (C:)", "Local Disk (D:)", " apps", " Beta",
                                             " Games", " zeta", "网络驱动器 (Z:)"}));
  EXPECT_TRUE(dynamic_cast<OffscreenHost*>(owner_->host())->input_enabled());
}

TEST_F(FolderPickerTest, EveryWayOutButOkIsACancel) {
  const std::vector<std::pair<const char*, std::function<void(Window&)>>> exits = {
      {"cancel button", [](Window& w) { w.ClickForTesting(w.FindControl("cancel_btn")); }},
      {"close button", [](Window& w) { w.ClickForTesting(w.FindControl("close_btn")); }},
      {"escape", [](Window& w) { w.InjectKey(Key::kEscape); }},
      {"window manager", [](Window& w) { w.Close(0); }},
  };
  for (const auto& [name, leave] : exits) {
    auto chosen = Browse([&](Window& w, FolderTree& tree) {
      // A folder is selected before leaving, so a way out that wrongly counted as OK would return
      // a path instead of nullopt.
      ASSERT_TRUE(tree.SelectPath("D:\\Games"));
      leave(w);
    });
    EXPECT_EQ(chosen, std::nullopt) << name;
  }
}

// With D: open the rows are C:, D:, apps, Beta, Games, zeta, Z:. Right on the open drive goes to
// apps, and two Downs from there reach Games.
TEST_F(FolderPickerTest, KeyboardMovesOpensAndConfirms) {
  std::string after_left;
  size_t rows_closed = 0;
  auto chosen = Browse([&](Window& w, FolderTree& tree) {
    w.InjectKey(Key::kReturn);  // nothing selected: stays open
    w.InjectKey(Key::kDown);    // C:
    w.InjectKey(Key::kDown);    // D:
    w.InjectKey(Key::kRight);   // opens D:
    w.InjectKey(Key::kRight);   // its first folder
    w.InjectKey(Key::kDown);
    w.InjectKey(Key::kDown);
    EXPECT_EQ(tree.SelectedPath(), "D:\\Games");
    w.InjectKey(Key::kRight);  // opens Games
    w.InjectKey(Key::kLeft);   // closes it
    // Games is closed by now, so Left moves to its parent instead of closing anything.
    w.InjectKey(Key::kLeft);   // up to D:
    after_left = tree.SelectedPath().value_or("");
    w.InjectKey(Key::kLeft);  // closes D:
    rows_closed = tree.row_count();
    // Replays the way from the closed D: row: open it, step to apps, Beta, Games, then confirm
    // with Return.
    for (Key k : {Key::kRight, Key::kRight, Key::kDown, Key::kDown, Key::kReturn})
      w.InjectKey(k);
  });
  EXPECT_EQ(after_left, "D:\\");
  EXPECT_EQ(rows_closed, 3u);
  EXPECT_EQ(chosen, "D:\\Games");

  chosen = Browse([&](Window& w, FolderTree& tree) {
    // Selecting Steam opens D: and Games on the way, which puts Steam in the row right below
    // Games. One Up therefore lands on Games.
    ASSERT_TRUE(tree.SelectPath("D:\\Games\\Steam"));
    w.SetFocus(nullptr);    // as after a click on a button
    w.InjectKey(Key::kUp);  // arrows still reach the tree
    w.InjectKey(Key::kReturn);
  });
  EXPECT_EQ(chosen, "D:\\Games");
}

TEST_F(FolderPickerTest, DoubleClickOpensAndClosesARow) {
  // The fake clock moves only through Advance, so clicks without one in between are 0 ms apart. It
  // is declared before the scope that installs it and so outlives it.
  FakeClock clock;  // two clicks at one moment are a double click
  ScopedClockForTesting use(&clock);
  Browse([&](Window& w, FolderTree& tree) {
    int d = tree.FindRow("D:\\");
    ClickAt(w, tree.RowRect(d).center());
    ClickAt(w, tree.RowRect(d).center());
    EXPECT_TRUE(tree.row(d).expanded);
    clock.Advance(std::chrono::seconds(1));
    // This click starts a new pair, and the next one comes 1000 ms later, beyond the 500 ms limit.
    // That later click starts a pair again, which the third click completes, closing the row.
    ClickAt(w, tree.RowRect(d).center());
    clock.Advance(std::chrono::seconds(1));
    ClickAt(w, tree.RowRect(d).center());  // too late for a double click
    EXPECT_TRUE(tree.row(d).expanded);
    ClickAt(w, tree.RowRect(d).center());
    EXPECT_FALSE(tree.row(d).expanded);
    w.Close(2);
  });
}

TEST_F(FolderPickerTest, LongListsScrollByWheelAndButtons) {
  // Three-digit numbers keep the names equally long. With the four visible folders of SetUp and
  // three drives, opening D: gives 3 + 4 + 30 = 37 rows for a view of 12.
  for (int i = 0; i < 30; ++i)
    fs::create_directories(disk_ / ("f" + std::to_string(100 + i)));
  Browse([&](Window& w, FolderTree& tree) {
    EXPECT_FALSE(w.FindControl("scroll_down_btn")->IsEnabled());
    ASSERT_TRUE(tree.SelectPath("D:\\"));
    tree.Expand(tree.selected(), true);
    EXPECT_TRUE(w.FindControl("scroll_down_btn")->IsEnabled());
    w.InjectMouseWheel(tree.pos().center(), -1);
    EXPECT_EQ(tree.first_visible(), FolderTree::kWheelRows);
    w.ClickForTesting(w.FindControl("scroll_down_btn"));
    EXPECT_EQ(tree.first_visible(), 2 * FolderTree::kWheelRows);
    // Five notches up ask for 15 rows from row 6, so the scroll has to stop at 0.
    w.InjectMouseWheel(tree.pos().center(), 5);
    EXPECT_EQ(tree.first_visible(), 0);
    EXPECT_TRUE(tree.RowRect(20).empty());  // out of view
    // Twenty Downs from D: in row 1 reach row 21, which scrolls the view to start at row 10.
    for (int i = 0; i < 20; ++i)
      w.InjectKey(Key::kDown);
    EXPECT_FALSE(tree.RowRect(tree.selected()).empty());  // the selection stays in view
    int last = static_cast<int>(tree.row_count()) - 1;
    // A scroll far past the end stops at row 25, the last start that fills the view: 25 + 12 - 1 =
    // 36, the last row.
    tree.ScrollBy(1000);
    EXPECT_EQ(tree.first_visible() + tree.visible_rows() - 1, last);
    w.Close(2);
  });
}

TEST_F(FolderPickerTest, UnreadableFoldersAreLeftOut) {
  if (geteuid() == 0)
    GTEST_SKIP() << "root reads every folder";
  fs::create_directories(disk_ / "locked");
  // Mode 0 takes away the read and search rights that the tree asks for before it lists a folder.
  chmod((disk_ / "locked").c_str(), 0);
  std::vector<std::string> shown;
  Browse([&](Window& w, FolderTree& tree) {
    tree.SelectPath("D:\\");
    tree.Expand(tree.selected(), true);
    shown = Texts(tree);
    w.Close(2);
  });
  chmod((disk_ / "locked").c_str(), 0755);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), " locked"), 0);
  // Shows that D: really was listed, so the missing "locked" row is not just the result of an
  // empty tree.
  EXPECT_EQ(std::count(shown.begin(), shown.end(), " Games"), 1);
}

// Ties the fixed points in folder_picker to the real layout. If a control moves, its constant has
// to move with it.
TEST_F(FolderPickerTest, ControlsSitWhereOtherProcessesClick) {
  Browse([&](Window& w, FolderTree& tree) {
    EXPECT_EQ(w.size(), folder_picker::kSize);
    EXPECT_EQ(tree.pos(), folder_picker::kTree);
    EXPECT_EQ(tree.visible_rows(), 12);
    auto centre = [&w](const char* name) { return w.FindControl(name)->pos().center(); };
    for (auto [name, want] : {std::pair{"ok_btn", folder_picker::kOk},
                              {"cancel_btn", folder_picker::kCancel},
                              {"close_btn", folder_picker::kClose},
                              {"scroll_up_btn", folder_picker::kScrollUp},
                              {"scroll_down_btn", folder_picker::kScrollDown}}) {
      EXPECT_EQ(centre(name).x, want.x) << name;
      EXPECT_EQ(centre(name).y, want.y) << name;
    }
    ASSERT_TRUE(tree.SelectPath("D:\\Games"));
    int games = tree.selected();
    // RowPoint expects a row counted from the top of the view. The row index serves here because
    // the seven rows fit and the view starts at 0. Games is row 4, so the point is (84, 196),
    // inside the row's y range of 184 to 207.
    EXPECT_TRUE(tree.RowRect(games).Contains(folder_picker::RowPoint(games, 1)));
    EXPECT_TRUE(tree.ExpanderRect(games).Contains(folder_picker::ExpanderPoint(games, 1)));
    w.Close(2);
  });
}

}  // namespace
}  // namespace dui
