// Real windows on a private Xvfb; skipped where Xvfb is not installed.
#include "src/kits/dui/x11_host.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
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
