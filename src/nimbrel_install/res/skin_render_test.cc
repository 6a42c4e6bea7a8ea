// The four layouts rendered offscreen against committed pictures, on both builds: the Windows
// build's GDI+ must draw what the Linux build's Cairo drew, within a tolerance for anti-aliasing
// and font metrics (SKIN_MAX_DIFFERENT_SHARE). NIMBREL_UPDATE_GOLDENS=1 rewrites the pictures
// after a deliberate change (Linux build only: the pictures are the Linux rendering).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "src/kits/dui/testing/picture_compare.h"
#include "src/kits/dui/window.h"
#include "src/nimbrel_install/res/skin_scenes.h"

namespace {

using skin_testing::BuiltInSkin;
using skin_testing::kScenes;
using skin_testing::Scene;

constexpr double kMaxShare = SKIN_MAX_DIFFERENT_SHARE;

std::string Golden(const char* name) {
  return std::string(SKIN_GOLDEN_DIR) + "/" + name;
}

// The share of pixels that differ from the golden; the rendering is kept for a look when it
// passes the tolerance (or always, with SKIN_KEEP_RENDERINGS set).
double CompareWithGolden(const dui::Bitmap& got, const char* golden) {
  std::optional<dui::Bitmap> want = dui::testing::ReadPngFile(Golden(golden));
  if (!want) {
    ADD_FAILURE() << "unreadable golden " << Golden(golden);
    return 1;
  }
  const double share = dui::testing::DifferentShare(got, *want);
  std::printf("%s: %.3f%% of pixels differ\n", golden, share * 100);
  const std::string out = ::testing::TempDir() + golden;
  if (share >= kMaxShare || std::getenv("SKIN_KEEP_RENDERINGS"))
    dui::WritePng(got, out);
  if (share >= kMaxShare) {
    ADD_FAILURE() << golden << " differs in " << share * 100 << "% of pixels; rendering written to "
                  << out;
  }
  return share;
}

TEST(SkinRenderTest, LayoutsMatchTheirPictures) {
  const bool update = std::getenv("NIMBREL_UPDATE_GOLDENS") != nullptr;
  for (const Scene& s : kScenes) {
    dui::Window w(BuiltInSkin());
    ASSERT_TRUE(w.Load(s.layout));
    ASSERT_TRUE(w.Create(nullptr, s.layout, dui::HostKind::kOffscreen));
    s.prepare(w);
    if (update) {
      ASSERT_TRUE(w.RenderToPng(Golden(s.golden)));
      continue;
    }
    CompareWithGolden(w.Render(), s.golden);
  }
}

// On a 192-dpi screen the start card is drawn at twice the size from the same layout: sharp text
// and shapes, the pictures scaled, nothing tiny.
TEST(SkinRenderTest, StartCardAtScaleTwoMatchesItsPicture) {
  dui::Window w(BuiltInSkin());
  ASSERT_TRUE(w.Load("nimbrel_install_ui.xml"));
  ASSERT_TRUE(w.Create(nullptr, "scale", dui::HostKind::kOffscreen));
  w.SetScale(2);
  if (std::getenv("NIMBREL_UPDATE_GOLDENS")) {
    ASSERT_TRUE(w.RenderToPng(Golden("installer_start@2x.png")));
    return;
  }
  dui::Bitmap got = w.Render();
  EXPECT_EQ(got.width, 2 * 664);
  EXPECT_EQ(got.height, 2 * 480);
  CompareWithGolden(got, "installer_start@2x.png");
}

struct Fault {
  const char* name;
  const char* golden;
  const char* layout;
  std::function<void(dui::Window&)> spoil;
};

// The tolerance still tells a wrong card from a right one: a missing part, a changed text or a
// wrong size each differ from the golden by more than it allows. (A change of a word or two, or
// one small control, stays within it: those are for the layout tests to catch.)
TEST(SkinRenderTest, TheGoldenComparisonNoticesWrongCards) {
  const Fault faults[] = {
      {"logo card hidden", "installer_start.png", "nimbrel_install_ui.xml",
       [](dui::Window& w) { w.FindControl("main_display_card")->SetVisible(false); }},
      {"content text changed", "feedback_box.png", "nimbrel_install_feedback_box.xml",
       [](dui::Window& w) {
         w.FindControl("content_label")
             ->SetText(
                 "安装过程中如遇到任何问题，请访问帮助中心或联系客服人员，我们会尽快为您处理。");
       }},
      {"wrong size", "sdk_start.png", "nimbrel_install_sdk_ui.xml",
       [](dui::Window& w) {
         skin_testing::kScenes[3].prepare(w);
         w.Resize(606, 400);
       }},
  };
  for (const Fault& f : faults) {
    dui::Window w(BuiltInSkin());
    ASSERT_TRUE(w.Load(f.layout));
    ASSERT_TRUE(w.Create(nullptr, f.layout, dui::HostKind::kOffscreen));
    f.spoil(w);
    std::optional<dui::Bitmap> want = dui::testing::ReadPngFile(Golden(f.golden));
    ASSERT_TRUE(want) << f.golden;
    const double share = dui::testing::DifferentShare(w.Render(), *want);
    std::printf("%s: %.3f%% of pixels differ\n", f.name, share * 100);
    EXPECT_GE(share, kMaxShare) << f.name;
  }
}

}  // namespace
