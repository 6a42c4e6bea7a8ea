// Real windows on a private Xvfb; skipped where Xvfb is not installed.
#include "src/kits/dui/x11_host.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "src/kits/dui/testing/x_driver.h"
#include "src/kits/dui/testing/xvfb.h"
#include "src/kits/dui/testing/zip_builder.h"
#include "src/kits/dui/window.h"

namespace dui {
namespace {

TEST(X11HostTest, WindowMapsPaintsAndClosesThroughTheLoop) {
  if (!testing::ScopedXvfb::Available())
    GTEST_SKIP() << "Xvfb not installed";
  testing::ScopedXvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  auto skin = testing::MakeSkin(
      {{"w.xml", testing::WrapLayout(
                     "size=\"120,80\"",
                     "<VerticalLayout bkcolor=\"#ff3366cc\"><Button name=\"b\" height=\"30\" "
                     "text=\"按钮\"/></VerticalLayout>")}});
  Window w(skin);
  ASSERT_TRUE(w.Load("w.xml"));
  ASSERT_TRUE(w.Create(nullptr, "x11 test", HostKind::kX11));
  auto* host = dynamic_cast<X11Host*>(w.host());
  ASSERT_TRUE(host);
  w.CenterWindow();
  bool was_mapped = false;
  int clicks = 0;
  w.SetNotifyHook([&](const Notify& n) {
    if (n.type == "click")
      ++clicks;
  });
  w.PostTask([&] {
    was_mapped = host->mapped();
    w.ClickForTesting(w.FindControl("b"));
    w.Close(3);
  });
  EXPECT_EQ(w.ShowModal(), 3);
  EXPECT_TRUE(was_mapped);
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(host->mapped());
}

}  // namespace
}  // namespace dui

namespace dui {
namespace {

// A second program finds a hidden window by its class and shows it again.
TEST(X11HostTest, WindowOfAClassIsFoundAndShown) {
  if (!testing::ScopedXvfb::Available())
    GTEST_SKIP() << "Xvfb not installed";
  testing::ScopedXvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  auto skin =
      testing::MakeSkin({{"w.xml", testing::WrapLayout("size=\"80,60\"", "<VerticalLayout/>")}});
  Window w(skin);
  ASSERT_TRUE(w.Load("w.xml"));
  w.SetClassName("probe_class");
  ASSERT_TRUE(w.Create(nullptr, "class test", HostKind::kX11));
  auto* host = dynamic_cast<X11Host*>(w.host());
  ASSERT_TRUE(host);
  EXPECT_FALSE(X11Host::ShowWindowOfClass("probe_class_other"));
  testing::XDriver x;
  ASSERT_TRUE(x.Connect());
  EXPECT_FALSE(x.IsViewable(host->xid()));
  EXPECT_TRUE(X11Host::ShowWindowOfClass("probe_class"));
  for (int i = 0; i < 100 && !x.IsViewable(host->xid()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(x.IsViewable(host->xid()));
}

}  // namespace
}  // namespace dui

namespace dui {
namespace {

std::shared_ptr<Skin> SmallSkin() {
  return testing::MakeSkin({{"w.xml", testing::WrapLayout("size=\"80,60\"", "<VerticalLayout/>")}});
}

// Without a reachable display there is no window at all, never one nobody can see.
TEST(X11HostTest, NoDisplayMeansNoWindow) {
  setenv("DISPLAY", ":59999", 1);
  EXPECT_FALSE(X11Host::DisplayAvailable());
  Window w(SmallSkin());
  ASSERT_TRUE(w.Load("w.xml"));
  EXPECT_FALSE(w.Create(nullptr, "no display"));
  EXPECT_EQ(w.host(), nullptr);
  unsetenv("DISPLAY");
}

// A root-window property that only survives while the server does not start over.
bool MarkSurvives(const char* value) {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = ConnectToScreen(&c);
  if (!screen) {
    if (c)
      xcb_disconnect(c);
    return false;
  }
  const xcb_window_t root = screen->root;
  std::string got;
  auto* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
  if (reply) {
    got.assign(static_cast<const char*>(xcb_get_property_value(reply)),
               static_cast<size_t>(xcb_get_property_value_length(reply)));
    free(reply);
  }
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<uint32_t>(std::strlen(value)), value);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return got == value;
}

// A server that resets when its last client leaves (xvfb-run's): the display check's connection
// stays, so nothing of the program's is lost to a reset between the check and the window.
TEST(X11HostTest, ResettingServerKeepsWhatTheCheckFound) {
  if (!testing::ScopedXvfb::Available())
    GTEST_SKIP() << "Xvfb not installed";
  testing::ScopedXvfb xvfb;
  ASSERT_TRUE(xvfb.Start(/*reset_when_idle=*/true));
  ASSERT_TRUE(X11Host::DisplayAvailable());
  // Another client comes and goes (xdpyinfo, a probe): the server must not start over.
  MarkSurvives("mark");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(MarkSurvives("mark")) << "the server reset while the program was connected";

  Window w(SmallSkin());
  ASSERT_TRUE(w.Load("w.xml"));
  ASSERT_TRUE(w.Create(nullptr, "reset test"));
  auto* host = dynamic_cast<X11Host*>(w.host());
  ASSERT_TRUE(host) << "not a window on the display";
  testing::XDriver x;
  ASSERT_TRUE(x.Connect());
  w.PostTask([&] { w.Close(2); });
  w.Show(true);
  for (int i = 0; i < 100 && !x.IsViewable(host->xid()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(x.IsViewable(host->xid()));
  EXPECT_EQ(w.ShowModal(), 2);
}

// The X server goes away under a running window: the loop ends and says so, it does not spin.
TEST(X11HostTest, LostDisplayEndsTheModalLoop) {
  if (!testing::ScopedXvfb::Available())
    GTEST_SKIP() << "Xvfb not installed";
  testing::ScopedXvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  Window owner(SmallSkin());
  ASSERT_TRUE(owner.Load("w.xml"));
  ASSERT_TRUE(owner.Create(nullptr, "owner", HostKind::kX11));
  int lost = 0;
  owner.SetDisplayLostHook([&] { ++lost; });
  bool box_ended = false;
  owner.PostTask([&] {
    // A box is open when the server dies: both end.
    Window box(SmallSkin());
    ASSERT_TRUE(box.Load("w.xml"));
    ASSERT_TRUE(box.Create(&owner, "box"));
    box.PostTask([&] { xvfb.Kill(); });
    box.ShowModal();
    box_ended = true;
  });
  EXPECT_EQ(owner.ShowModal(), -1);
  EXPECT_EQ(lost, 1);
  EXPECT_TRUE(box_ended);
}

}  // namespace
}  // namespace dui

namespace dui {
namespace {

// A desktop that announces 192 dpi (Xft.dpi, as xrdb publishes it): the window is twice the
// layout's size on the server and a click lands on the control drawn under it.
TEST(X11HostTest, HighDensityScreenDoublesTheWindow) {
  if (!testing::ScopedXvfb::Available())
    GTEST_SKIP() << "Xvfb not installed";
  testing::ScopedXvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  testing::XDriver x;
  ASSERT_TRUE(x.Connect());
  {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = ConnectToScreen(&c);
    ASSERT_TRUE(screen);
    const std::string resources = "Xft.antialias:\t1\nXft.dpi:\t192\n";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, XCB_ATOM_RESOURCE_MANAGER,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(resources.size()),
                        resources.data());
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
  }
  auto skin = testing::MakeSkin(
      {{"w.xml", testing::WrapLayout("size=\"120,60\"",
                                     "<HorizontalLayout><Button name=\"left\" width=\"60\"/>"
                                     "<Button name=\"right\" width=\"60\"/></HorizontalLayout>")}});
  Window w(skin);
  ASSERT_TRUE(w.Load("w.xml"));
  ASSERT_TRUE(w.Create(nullptr, "hidpi", HostKind::kX11));
  EXPECT_EQ(w.scale(), 2.0);
  EXPECT_EQ(w.size(), (Size{120, 60}));
  auto* host = dynamic_cast<X11Host*>(w.host());
  ASSERT_TRUE(host);
  std::string clicked;
  w.SetNotifyHook([&](const Notify& n) {
    if (n.type == "click" && n.sender) {
      clicked = n.sender->name();
      w.Close(1);
    }
  });
  std::optional<testing::XDriver::Geometry> g;
  w.PostTask([&] {
    g = x.GetGeometry(host->xid());
    // Device pixel 180 is layout pixel 90: the right button.
    x.Click(host->xid(), 180, 60);
  });
  w.Show(true);
  for (int i = 0; i < 100 && !x.IsViewable(host->xid()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(w.ShowModal(), 1);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->width, 240);
  EXPECT_EQ(g->height, 120);
  EXPECT_EQ(clicked, "right");
}

}  // namespace
}  // namespace dui
