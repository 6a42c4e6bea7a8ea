// The four layouts opened as real windows on a private Xvfb.
#include <gtest/gtest.h>

#include "src/kits/dui/testing/xvfb.h"
#include "src/kits/dui/window.h"
#include "src/kits/dui/x11_host.h"
#include "src/nimbrel_install/res/skin_scenes.h"

namespace {

using skin_testing::BuiltInSkin;
using skin_testing::kScenes;
using skin_testing::Scene;

TEST(SkinRenderTest, LayoutsOpenAsRealWindows) {
  if (!dui::testing::ScopedXvfb::Available())
    GTEST_SKIP() << "Xvfb not installed";
  dui::testing::ScopedXvfb xvfb;
  ASSERT_TRUE(xvfb.Start());
  for (const Scene& s : kScenes) {
    dui::Window w(BuiltInSkin());
    ASSERT_TRUE(w.Load(s.layout));
    ASSERT_TRUE(w.Create(nullptr, "Pelivo", dui::HostKind::kX11)) << s.layout;
    s.prepare(w);
    w.CenterWindow();
    auto* host = dynamic_cast<dui::X11Host*>(w.host());
    ASSERT_TRUE(host);
    bool mapped = false;
    w.PostTask([&] {
      mapped = host->mapped();
      w.Close(1);
    });
    EXPECT_EQ(w.ShowModal(), 1) << s.layout;
    EXPECT_TRUE(mapped) << s.layout;
  }
}

}  // namespace
