// The four layouts rendered offscreen against committed pictures, and opened as real windows on
// a private Xvfb. NIMBREL_UPDATE_GOLDENS=1 rewrites the pictures after a deliberate change.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/kits/dui/skin.h"
#include "src/kits/dui/testing/picture_compare.h"
#include "src/kits/dui/testing/xvfb.h"
#include "src/kits/dui/window.h"
#include "src/kits/dui/x11_host.h"

namespace {

struct Scene {
  const char* golden;
  const char* layout;
  void (*prepare)(dui::Window&);
};

void Nothing(dui::Window&) {}

void Installing(dui::Window& w) {
  for (const char* n : {"main_display_card", "install_start_card"}) {
    w.FindControl(n)->SetVisible(false);
  }
  for (const char* n : {"installing_display_card", "installing_card"}) {
    w.FindControl(n)->SetVisible(true);
  }
  w.FindControl("display_card")->SetBkImage("img/carousel_0.png");
  w.FindControl("installing_precent_label")->SetText("42.50% 正在下载Pelivo组件，请稍候...");
  w.FindControl("feedback_label")->SetText("加群反馈：123456789");
  w.Find<dui::Progress>("installing_progress")->SetValue(42);
}

void Custom(dui::Window& w) {
  w.Resize(664, 580);
  w.FindControl("main_card")->SetBkImage("img/bkg_custom_install.png");
  w.FindControl("custom_install_card")->SetVisible(true);
  w.FindControl("install_path_edit")->SetText("C:\\Program Files\\Zedmont\\Nimbrel");
  w.Find<dui::Option>("authorize_option")->Selected(true, false);
  auto* install = w.Find<dui::Button>("install_btn");
  install->SetEnabled(true);
  install->SetNormalImage("img/main_btn_normal.png");
  install->SetHotImage("img/main_btn_hover.png");
  install->SetTextColor(0xFFFFFFFF);
}

void SdkStart(dui::Window& w) {
  w.FindControl("title_label")->SetText("是否安装【Pelivo】");
  w.FindControl("content_label")->SetText("电脑上运行【Pelivo】需由Pelivo提供移动应用引擎服务");
  w.FindControl("app_name_label")->SetText("Pelivo");
}

void Box(dui::Window& w) {
  w.FindControl("title_label")->SetText("退出安装");
  w.FindControl("content_label")->SetText("确定要退出安装Pelivo程序吗？");
  w.FindControl("confirm_btn")->SetText("退出");
  w.FindControl("cancel_btn")->SetText("取消");
  w.FindControl("feedback_label")->SetText("加群反馈：123456789");
}

void Feedback(dui::Window& w) {
  w.FindControl("content_label")
      ->SetText("若您在使用过程中遇到问题，请加入官方KT群：123456789，工作人员将会为您解决问题。");
}

const Scene kScenes[] = {
    {"installer_start.png", "nimbrel_install_ui.xml", Nothing},
    {"installer_custom.png", "nimbrel_install_ui.xml", Custom},
    {"installer_installing.png", "nimbrel_install_ui.xml", Installing},
    {"sdk_start.png", "nimbrel_install_sdk_ui.xml", SdkStart},
    {"messagebox_quit.png", "nimbrel_install_messagebox.xml", Box},
    {"feedback_box.png", "nimbrel_install_feedback_box.xml", Feedback},
};

std::shared_ptr<dui::Skin> BuiltInSkin() {
  static std::shared_ptr<dui::Skin> skin = dui::Skin::FromResource("ZIPRES", 102);
  return skin;
}

TEST(SkinRenderTest, LayoutsMatchTheirPictures) {
  const bool update = std::getenv("NIMBREL_UPDATE_GOLDENS") != nullptr;
  for (const Scene& s : kScenes) {
    dui::Window w(BuiltInSkin());
    ASSERT_TRUE(w.Load(s.layout));
    ASSERT_TRUE(w.Create(nullptr, s.layout, dui::HostKind::kOffscreen));
    s.prepare(w);
    std::string golden = std::string(SKIN_GOLDEN_DIR) + "/" + s.golden;
    if (update) {
      ASSERT_TRUE(w.RenderToPng(golden));
      continue;
    }
    std::optional<dui::Bitmap> want = dui::testing::ReadPngFile(golden);
    ASSERT_TRUE(want) << golden;
    dui::Bitmap got = w.Render();
    double share = dui::testing::DifferentShare(got, *want);
    EXPECT_LT(share, 0.02) << s.golden;
    if (share >= 0.02) {
      std::string out = ::testing::TempDir() + s.golden;
      dui::WritePng(got, out);
      ADD_FAILURE() << "rendering written to " << out;
    }
  }
}

// On a 192-dpi screen the start card is drawn at twice the size from the same layout: sharp text
// and shapes, the pictures scaled, nothing tiny.
TEST(SkinRenderTest, StartCardAtScaleTwoMatchesItsPicture) {
  dui::Window w(BuiltInSkin());
  ASSERT_TRUE(w.Load("nimbrel_install_ui.xml"));
  ASSERT_TRUE(w.Create(nullptr, "scale", dui::HostKind::kOffscreen));
  w.SetScale(2);
  const std::string golden = std::string(SKIN_GOLDEN_DIR) + "/installer_start@2x.png";
  if (std::getenv("NIMBREL_UPDATE_GOLDENS")) {
    ASSERT_TRUE(w.RenderToPng(golden));
    return;
  }
  dui::Bitmap got = w.Render();
  EXPECT_EQ(got.width, 2 * 664);
  EXPECT_EQ(got.height, 2 * 480);
  std::optional<dui::Bitmap> want = dui::testing::ReadPngFile(golden);
  ASSERT_TRUE(want) << golden;
  const double share = dui::testing::DifferentShare(got, *want);
  EXPECT_LT(share, 0.02);
  if (share >= 0.02) {
    std::string out = ::testing::TempDir() + "installer_start@2x.png";
    dui::WritePng(got, out);
    ADD_FAILURE() << "rendering written to " << out;
  }
}

TEST(SkinRenderTest, TheGoldenComparisonNoticesAMissingPicture) {
  dui::Window w(BuiltInSkin());
  ASSERT_TRUE(w.Load("nimbrel_install_ui.xml"));
  w.FindControl("main_display_card")->SetVisible(false);
  dui::Bitmap without_logo = w.Render();
  w.FindControl("main_display_card")->SetVisible(true);
  dui::Bitmap with_logo = w.Render();
  EXPECT_GT(dui::testing::DifferentShare(without_logo, with_logo), 0.02);
}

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
