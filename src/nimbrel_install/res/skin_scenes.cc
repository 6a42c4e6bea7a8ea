#include "src/nimbrel_install/res/skin_scenes.h"

namespace skin_testing {

namespace {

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

}  // namespace

const Scene kScenes[6] = {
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

}  // namespace skin_testing
