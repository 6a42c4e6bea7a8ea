// Real input from XTest into kit windows on a private Xvfb; skipped where Xvfb is not installed.
#include "src/kits/dui/testing/x_driver.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "src/kits/dui/folder_picker.h"
#include "src/kits/dui/testing/xvfb.h"
#include "src/kits/dui/testing/zip_builder.h"
#include "src/kits/dui/window.h"
#include "src/kits/dui/x11_host.h"
#include "src/platform/prefix.h"

namespace dui {
namespace {

using testing::XDriver;
using namespace std::chrono_literals;

// Waits for something another thread or process does; false when it never happens.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  // The condition is tested before the clock, so one that already holds returns true at once, and
  // the wait can overrun the limit by about one 10 ms sleep. The steady clock keeps a change of
  // the system time from moving the deadline.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Gives each test its own X server. A skip or a failed start in SetUp keeps the test body from
// running, and windows local to a body are destroyed before xvfb_, which is a member of the
// fixture.
class XDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::ScopedXvfb::Available())
      GTEST_SKIP() << "Xvfb not installed";
    ASSERT_TRUE(xvfb_.Start());
  }

  // The white button fills the top 40 rows of a 200 by 120 blue layout; the screenshot checks
  // depend on these sizes and colours.
  std::shared_ptr<Skin> OneButtonSkin() {
    return testing::MakeSkin(
        {{"w.xml", testing::WrapLayout("size=\"200,120\"",
                                       "<VerticalLayout bkcolor=\"#ff3366cc\"><Button name=\"b\" "
                                       "height=\"40\" bkcolor=\"#ffffffff\"/></VerticalLayout>")}});
  }

  testing::ScopedXvfb xvfb_;
};

TEST_F(XDriverTest, ClicksKeysIconAndCloseRequestsReachAKitWindow) {
  Window w(OneButtonSkin());
  ASSERT_TRUE(w.Load("w.xml"));
  ASSERT_TRUE(w.SetIcon("ICON", 7));
  ASSERT_TRUE(w.Create(nullptr, "driver test", HostKind::kX11));
  w.CenterWindow();
  w.EnsureLayout();
  // Taken before the driver thread starts, so that thread needs only a copied point and never
  // touches the controls.
  const Point button = w.FindControl("b")->pos().center();
  // The driver polls the atomic counters while the loop runs. The plain vectors beside them are
  // read only after the loop has ended and the driver is joined.
  std::atomic<int> clicks{0};
  std::vector<Key> keys;
  std::atomic<int> key_count{0};
  std::vector<int> close_requests;
  std::atomic<int> close_count{0};
  w.SetNotifyHook([&](const Notify& n) {
    if (n.type == "click" && n.sender && n.sender->name() == "b")
      ++clicks;
  });
  w.SetKeyHook([&](Key key, uint32_t) {
    keys.push_back(key);
    ++key_count;
    return true;
  });
  w.SetCloseHook([&](int result) {
    close_requests.push_back(result);
    return ++close_count > 1;  // the first request is swallowed, as while installing
  });
  w.BringToFront();

  bool found = false, icon = false, focused = false, shot = false;
  std::filesystem::path png = std::filesystem::temp_directory_path() / "x_driver_test_shot.png";
  std::thread driver([&] {
    XDriver x;
    std::optional<xcb_window_t> id;
    if (x.Connect())
      id = x.FindWindow("driver test", 10s);
    found = id.has_value();
    if (!found) {
      w.Close(99);
      return;
    }
    icon = x.HasIcon(*id);
    // Key events from XTest go to the window with the focus, so the presses below must not start
    // before this one has it.
    focused = WaitFor([&] { return x.FocusedWindow() == *id; });
    x.Click(*id, button.x, button.y);
    // Each wait lets one input arrive before the next is sent. Its result is not used: after a
    // timeout the driver goes on, and the counts checked at the end show what was missed.
    WaitFor([&] { return clicks == 1; });
    x.PressKey(XDriver::kKeyDown);
    x.PressKey(XDriver::kKeyEscape, XDriver::kShift);
    WaitFor([&] { return key_count == 2; });
    x.SendDeleteWindow(*id);
    // The close hook returns false for this first request, so the window is still there for the
    // screenshot. Alt+F4 then makes close_count 2, the hook returns true and the modal loop ends.
    WaitFor([&] { return close_count == 1; });
    shot = x.SaveScreenshot(*id, png.string());
    x.PressKey(XDriver::kKeyF4, XDriver::kAlt);
  });
  int result = w.ShowModal();
  // Joining comes before any ASSERT, because a fatal one returns from the test and destroying a
  // thread that is still joinable terminates the program.
  driver.join();
  ASSERT_TRUE(found);
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(icon);
  EXPECT_TRUE(focused);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(keys, (std::vector<Key>{Key::kDown, Key::kEscape}));
  EXPECT_EQ(close_requests, (std::vector<int>{0, 0}));  // WM_DELETE_WINDOW, then Alt+F4
  ASSERT_TRUE(shot);
  cairo_surface_t* picture = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(picture), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(picture), 200);
  EXPECT_EQ(cairo_image_surface_get_height(picture), 120);
  auto pixel = [picture](int x, int y) {
    const unsigned char* data = cairo_image_surface_get_data(picture);
    // Rows are stepped by the stride, which may be wider than 200 * 4 bytes. The mask drops the
    // top byte, so only red, green and blue are compared.
    return *reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(picture) +
                                              x * 4) &
           0xffffffu;
  };
  EXPECT_EQ(pixel(100, 100), 0x3366ccu);  // the background below the button
  EXPECT_EQ(pixel(100, 20), 0xffffffu);   // the button
  cairo_surface_destroy(picture);
  std::filesystem::remove(png);
}

TEST_F(XDriverTest, FolderPickerTakesRealInputAtItsFixedPlaces) {
  platform::ScopedPrefixForTesting prefix;
  std::filesystem::path disk = prefix.path() / "disk_d";
  // Mixed case makes the order matter: the picker lists apps, Beta, Games, zeta, while a plain
  // byte order would put apps after Games.
  for (const char* name : {"Games", "apps", "Beta", "zeta"})
    std::filesystem::create_directories(disk / name);
  // The temporary stream is closed at the end of this statement, so the file is complete before a
  // picker opens.
  std::ofstream(prefix.path() / "drives.json")
      << R"({"D": {"path": ")" << disk.string() << R"(", "label": "Local Disk"}})";

  Window owner(OneButtonSkin());
  ASSERT_TRUE(owner.Load("w.xml"));
  owner.Resize(664, 480);
  ASSERT_TRUE(owner.Create(nullptr, "picker owner", HostKind::kX11));
  owner.CenterWindow();
  const xcb_window_t owner_xid = dynamic_cast<X11Host*>(owner.host())->xid();

  // Rows: C:, D:, Z:; D: opened shows apps, Beta, Games, zeta below it.
  using Steps = std::function<void(XDriver&, xcb_window_t)>;
  // Each run pairs the input to send with the result expected from BrowseForFolder; nullopt stands
  // for a picker closed without a choice.
  const std::vector<std::pair<Steps, std::optional<std::string>>> runs = {
      {[](XDriver& x, xcb_window_t p) {
         Point d = folder_picker::RowPoint(1, 0);
         Point open = folder_picker::ExpanderPoint(1, 0);
         // With D: open the rows are C: 0, D: 1, apps 2, Beta 3 and Games 4, so this point is
         // right only after the expander has been clicked.
         Point games = folder_picker::RowPoint(4, 1);
         x.Click(p, d.x, d.y);
         x.Click(p, open.x, open.y);
         x.Click(p, games.x, games.y);
         x.Click(p, folder_picker::kOk.x, folder_picker::kOk.y);
       },
       "D:\\Games"},
      {[](XDriver& x, xcb_window_t) {
         // Two Downs reach D:, the first Right opens it, the second steps to apps, Down moves to
         // Beta and Return accepts it.
         for (uint32_t k : {XDriver::kKeyDown, XDriver::kKeyDown, XDriver::kKeyRight,
                            XDriver::kKeyRight, XDriver::kKeyDown, XDriver::kKeyReturn}) {
           x.PressKey(k);
         }
       },
       "D:\\Beta"},
      {[](XDriver& x, xcb_window_t) {
         // A row is selected first, so the run also shows that closing the picker discards the
         // selection.
         x.PressKey(XDriver::kKeyDown);
         x.PressKey(XDriver::kKeyF4, XDriver::kAlt);
       },
       std::nullopt},
      {[](XDriver& x, xcb_window_t p) {
         x.Click(p, folder_picker::RowPoint(0, 0).x, folder_picker::RowPoint(0, 0).y);
         x.SendDeleteWindow(p);
       },
       std::nullopt},
  };
  std::vector<std::optional<std::string>> results;
  // A driver that gives up closes whatever is open, so the loops end and the test reports.
  std::mutex picker_mutex;
  Poster open_picker;
  // Keeps a poster for the newest picker where give_up can reach it from the driver thread; the
  // mutex guards the handover.
  ScopedFolderPickerHookForTesting hook([&](Window& picker) {
    std::lock_guard<std::mutex> lock(picker_mutex);
    open_picker = picker.poster();
  });
  std::atomic<bool> abandoned{false};
  auto give_up = [&] {
    std::lock_guard<std::mutex> lock(picker_mutex);
    // Set before the picker is closed; otherwise the loop in the posted task could open the next
    // picker as soon as BrowseForFolder returns.
    abandoned = true;
    open_picker.Close(2);
    owner.Close(1);
  };
  // Runs inside the owner's modal loop. BrowseForFolder returns only when its picker has closed,
  // so the pickers open one at a time, in step with the driver's loop over the same runs.
  owner.PostTask([&] {
    for (size_t i = 0; i < runs.size() && !abandoned; ++i)
      results.push_back(BrowseForFolder(&owner, ""));
    owner.Close(1);
  });

  std::vector<std::string> problems;
  std::thread driver([&] {
    XDriver x;
    if (!x.Connect()) {
      problems.push_back("no display");
      give_up();
      return;
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      std::optional<xcb_window_t> picker = x.FindWindow(folder_picker::kCaption, 10s);
      if (!picker) {
        problems.push_back("no picker " + std::to_string(i));
        give_up();
        return;
      }
      if (x.TransientFor(*picker) != owner_xid)
        problems.push_back("not owned " + std::to_string(i));
      auto pg = x.GetGeometry(*picker);
      auto og = x.GetGeometry(owner_xid);
      // The picker is 360 by 430, so inside the 664 by 480 owner it must sit 152 pixels right of
      // and 25 below the owner's corner.
      if (!pg || !og || pg->x != og->x + (664 - 360) / 2 || pg->y != og->y + (480 - 430) / 2)
        problems.push_back("not centred " + std::to_string(i));
      if (!WaitFor([&] { return x.FocusedWindow() == *picker; }))
        problems.push_back("no focus " + std::to_string(i));
      runs[i].first(x, *picker);
      // All pickers share one caption, so the next FindWindow could match this window again if it
      // were not gone first.
      if (!x.WaitForWindowGone(*picker, 10s)) {
        problems.push_back("still open " + std::to_string(i));
        give_up();
        return;
      }
    }
  });
  owner.ShowModal();
  driver.join();
  EXPECT_EQ(problems, std::vector<std::string>{});
  // Giving up leaves fewer results than runs; stopping here keeps the loop below from indexing
  // past the end.
  ASSERT_EQ(results.size(), runs.size());
  for (size_t i = 0; i < runs.size(); ++i)
    EXPECT_EQ(results[i], runs[i].second) << i;
}

}  // namespace
}  // namespace dui
