// The built-in skin package: it loads from the resource, its layouts parse, and the controls the
// windows look up are there with their types and places.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "src/kits/dui/painter.h"
#include "src/kits/dui/skin.h"
#include "src/kits/dui/window.h"

namespace {

// These are the entry names at the root of the skin archive, the same four that the pack tool
// copies in.
constexpr const char* kInstaller = "nimbrel_install_ui.xml";
constexpr const char* kSdk = "nimbrel_install_sdk_ui.xml";
constexpr const char* kMessageBox = "nimbrel_install_messagebox.xml";
constexpr const char* kFeedbackBox = "nimbrel_install_feedback_box.xml";

// The static is initialised on the first call and shared by every test in this file, so the
// resource is loaded once. A null result would be kept too, which is why the first test asserts
// the pointer.
std::shared_ptr<dui::Skin> BuiltInSkin() {
  static std::shared_ptr<dui::Skin> skin = dui::Skin::FromResource("ZIPRES", 102);
  return skin;
}

// Gives a laid-out offscreen window, or null when the layout does not load or the window cannot be
// created. Positions can be read straight away because the layout pass has already run; a test
// that later changes size or visibility has to run it again.
std::unique_ptr<dui::Window> Open(const char* layout) {
  auto w = std::make_unique<dui::Window>(BuiltInSkin());
  if (!w->Load(layout) || !w->Create(nullptr, layout, dui::HostKind::kOffscreen))
    return nullptr;
  w->EnsureLayout();
  return w;
}

TEST(SkinPackageTest, LoadsFromTheResourceWithEveryLayoutAndPicture) {
  auto skin = BuiltInSkin();
  ASSERT_TRUE(skin);
  std::vector<std::string> names = skin->List();
  for (const char* layout : {kInstaller, kSdk, kMessageBox, kFeedbackBox}) {
    auto xml = skin->Read(layout);
    ASSERT_TRUE(xml) << layout;
    // The pack tool copies layouts in binary mode, so the three UTF-8 mark bytes of the source
    // file should reach the resource unchanged.
    EXPECT_TRUE(xml->starts_with("\xEF\xBB\xBF")) << layout << " keeps its byte-order mark";
    EXPECT_TRUE(Open(layout)) << layout;
  }
  // A name alone is not enough: the picture must also load through the skin, so a damaged PNG
  // lowers the count just as a missing one does.
  size_t pictures = std::count_if(names.begin(), names.end(), [&](const std::string& n) {
    return n.starts_with("img/") && n.ends_with(".png") && skin->Image(n) != nullptr;
  });
  // Adding a picture to the archive or dropping one has to change this number.
  EXPECT_EQ(pictures, 47u);  // 42 of the product, 5 stand-ins
  // The count cannot tell which picture is absent, so these five are also checked by name.
  for (const char* stand_in :
       {"img/plv.png", "img/plv_logo_tag_vorrin.png", "img/main_btn_normal.png",
        "img/main_btn_hover.png", "img/main_btn_disable.png"}) {
    EXPECT_TRUE(skin->Image(stand_in)) << stand_in;
  }
}

// One expected control. Names are unique only within a layout: close_btn occurs in all four, so
// the layout is part of the key. The type is the exact class name, and the control's name does not
// decide it: agreement_label is a Button.
struct Lookup {
  const char* layout;
  const char* name;
  const char* type;
};

// What the windows look up after building each layout.
const Lookup kLookups[] = {
    {kInstaller, "main_card", "VerticalLayout"},
    {kInstaller, "install_btn", "Button"},
    {kInstaller, "close_btn", "Button"},
    {kInstaller, "install_start_card", "HorizontalLayout"},
    {kInstaller, "authorize_option", "Option"},
    {kInstaller, "agreement_label", "Button"},
    {kInstaller, "policy_label", "Button"},
    {kInstaller, "installing_card", "VerticalLayout"},
    {kInstaller, "installing_precent_label", "Label"},
    {kInstaller, "installing_progress", "Progress"},
    {kInstaller, "display_card", "VerticalLayout"},
    {kInstaller, "title_tag_label", "Label"},
    {kInstaller, "mini_btn", "Button"},
    {kInstaller, "main_display_card", "VerticalLayout"},
    {kInstaller, "main_logo_card", "HorizontalLayout"},
    {kInstaller, "main_logo_tag_label", "Label"},
    {kInstaller, "app_logo_card", "VerticalLayout"},
    {kInstaller, "app_install_name_label", "Label"},
    {kInstaller, "app_install_tips_label", "Label"},
    {kInstaller, "installing_display_card", "VerticalLayout"},
    {kInstaller, "carousel_0_btn", "Button"},
    {kInstaller, "carousel_1_btn", "Button"},
    {kInstaller, "carousel_2_btn", "Button"},
    {kInstaller, "carousel_3_btn", "Button"},
    {kInstaller, "expand_btn", "Button"},
    {kInstaller, "expand_label", "Button"},
    {kInstaller, "custom_install_card", "VerticalLayout"},
    {kInstaller, "install_path_edit", "Edit"},
    {kInstaller, "browse_btn", "Button"},
    {kInstaller, "start_menu_option", "Option"},
    {kInstaller, "desktop_link_option", "Option"},
    {kInstaller, "auto_start_option", "Option"},
    {kInstaller, "feedback_icon", "Button"},
    {kInstaller, "feedback_label", "Button"},
    {kInstaller, "complete_btn", "Button"},
    {kSdk, "main_card", "VerticalLayout"},
    {kSdk, "install_btn", "Button"},
    {kSdk, "close_btn", "Button"},
    {kSdk, "install_start_card", "HorizontalLayout"},
    {kSdk, "authorize_option", "Option"},
    {kSdk, "agreement_label", "Button"},
    {kSdk, "policy_label", "Button"},
    {kSdk, "installing_card", "VerticalLayout"},
    {kSdk, "installing_precent_label", "Label"},
    {kSdk, "installing_progress", "Progress"},
    {kSdk, "title_label", "Label"},
    {kSdk, "content_label", "Label"},
    {kSdk, "app_label", "Label"},
    {kSdk, "app_name_label", "Label"},
    {kSdk, "cancel_btn", "Button"},
    {kMessageBox, "close_btn", "Button"},
    {kMessageBox, "confirm_btn", "Button"},
    {kMessageBox, "cancel_btn", "Button"},
    {kMessageBox, "title_label", "Label"},
    {kMessageBox, "content_label", "Label"},
    {kMessageBox, "feedback_icon", "Button"},
    {kMessageBox, "feedback_label", "Button"},
    {kFeedbackBox, "close_btn", "Button"},
    {kFeedbackBox, "joinkt_btn", "Button"},
    {kFeedbackBox, "forum_btn", "Button"},
    {kFeedbackBox, "diagnosis_option", "Option"},
    {kFeedbackBox, "content_label", "Label"},
};

TEST(SkinPackageTest, EveryLookedUpControlExistsWithItsType) {
  for (const Lookup& l : kLookups) {
    // Each row gets its own window, so no lookup depends on what an earlier row did.
    auto w = Open(l.layout);
    ASSERT_TRUE(w);
    dui::Control* c = w->FindControl(l.name);
    // A missing control ends the test here because the next line dereferences it; a wrong type is
    // only recorded and the loop goes on.
    ASSERT_TRUE(c) << l.layout << " " << l.name;
    // Compares the exact class name, which is stricter than the typed lookups below: those also
    // accept a derived class.
    EXPECT_EQ(c->GetClass(), l.type) << l.layout << " " << l.name;
  }
  auto w = Open(kInstaller);
  // An unknown name has to give null rather than some other control.
  EXPECT_EQ(w->FindControl("install_complete_card"), nullptr);
  // Typed lookups as the windows do them.
  EXPECT_TRUE(w->Find<dui::Container>("main_card"));
  EXPECT_TRUE(w->Find<dui::Label>("installing_precent_label"));
  EXPECT_TRUE(w->Find<dui::Label>("install_btn"));  // a button is a label, as in DuiLib
  // The typed lookup does not go the other way: a plain button is not an option, so the result is
  // null even though the name exists.
  EXPECT_FALSE(w->Find<dui::Option>("install_btn"));
}

// The braces must come through the XML loader as literal text, since the feedback group number
// belongs in their place. The last two rows hold plain starting texts, which pin the wording and
// the character encoding.
TEST(SkinPackageTest, PlaceholdersSurviveLoading) {
  struct Case {
    const char* layout;
    const char* name;
    const char* text;
  } cases[] = {
      {kInstaller, "feedback_label", "加群反馈：{}"},
      {kMessageBox, "feedback_label", "加群反馈：{}"},
      {kFeedbackBox, "content_label",
       "若您在使用过程中遇到问题，请加入官方KT群：{}，工作人员将会为您解决问题。"},
      {kInstaller, "installing_precent_label", "0.00% 正在下载，请稍候..."},
      {kInstaller, "app_install_tips_label", "安装Pelivo，在电脑端使用Pelivo"},
  };
  for (const Case& c : cases) {
    auto w = Open(c.layout);
    ASSERT_TRUE(w->FindControl(c.name)) << c.name;
    EXPECT_EQ(w->FindControl(c.name)->GetText(), c.text) << c.layout << " " << c.name;
  }
}

TEST(SkinPackageTest, InitialStatesAndWindowAttributes) {
  auto w = Open(kInstaller);
  EXPECT_EQ(w->size(), (dui::Size{664, 480}));
  // These are the four numbers of the attribute, not a box on the window: read as a box, it would
  // have no width.
  EXPECT_EQ(w->attributes().caption, (dui::Rect{0, 0, 0, 48}));
  // The height limit of 588 leaves room for the 580 that the custom-install state needs.
  EXPECT_EQ(w->attributes().max_info, (dui::Size{664, 588}));
  EXPECT_EQ(w->attributes().round_corner, (dui::Size{4, 4}));
  // The button starts disabled and the agreement option unselected. These two belong together:
  // installing is not offered before the agreement is ticked.
  EXPECT_FALSE(w->FindControl("install_btn")->IsEnabled());
  EXPECT_FALSE(w->FindControl("install_path_edit")->IsEnabled());
  EXPECT_FALSE(w->Find<dui::Option>("authorize_option")->IsSelected());
  EXPECT_TRUE(w->Find<dui::Option>("start_menu_option")->IsSelected());
  // These belong to later states of the window. If one started visible, it would take space in the
  // start page and shift the controls measured in InstallerGeometry.
  for (const char* hidden : {"app_logo_card", "complete_btn", "installing_display_card",
                             "custom_install_card", "installing_card"}) {
    EXPECT_FALSE(w->FindControl(hidden)->IsVisible()) << hidden;
  }
  auto* bar = w->Find<dui::Progress>("installing_progress");
  // With a range of 0 to 100, a value can be set directly as a percentage.
  EXPECT_EQ(bar->min(), 0);
  EXPECT_EQ(bar->max(), 100);
  EXPECT_EQ(bar->value(), 0);
  // The temporary window lives until the end of the full expression, so comparing its size here is
  // valid.
  EXPECT_EQ(Open(kSdk)->size(), (dui::Size{606, 412}));
  EXPECT_EQ(Open(kMessageBox)->size(), (dui::Size{464, 220}));
  EXPECT_EQ(Open(kFeedbackBox)->size(), (dui::Size{474, 220}));
  EXPECT_TRUE(Open(kFeedbackBox)->Find<dui::Option>("diagnosis_option")->IsSelected());
}

// The name must exist in the layout, because the lookup result is dereferenced unchecked. The
// rectangle holds left, top, right and bottom and reflects the last layout pass.
dui::Rect PosOf(const dui::Window& w, const char* name) {
  return w.FindControl(name)->pos();
}

// One window goes through three states in turn, so the order of the blocks matters: each starts
// from the visibility and size the previous one left.
TEST(SkinPackageTest, InstallerGeometry) {
  auto w = Open(kInstaller);
  EXPECT_EQ(PosOf(*w, "close_btn"), (dui::Rect{634, 16, 650, 32}));
  EXPECT_EQ(PosOf(*w, "mini_btn"), (dui::Rect{602, 16, 618, 32}));
  // 148 wide and centred: the middle is 258 + 74 = 332, half of 664.
  EXPECT_EQ(PosOf(*w, "install_btn"), (dui::Rect{258, 284, 406, 326}));
  EXPECT_EQ(PosOf(*w, "authorize_option"), (dui::Rect{32, 430, 48, 446}));
  EXPECT_EQ(PosOf(*w, "policy_label"), (dui::Rect{196, 427, 260, 449}));
  EXPECT_EQ(PosOf(*w, "expand_btn"), (dui::Rect{522, 431, 538, 447}));
  EXPECT_EQ(PosOf(*w, "expand_label"), (dui::Rect{546, 427, 640, 449}));

  // The custom-install card as the window opens it: 664×580, card shown.
  w->Resize(664, 580);
  w->FindControl("custom_install_card")->SetVisible(true);
  // Both the new size and the shown card affect the positions, so the layout runs after the two
  // changes and before anything is read.
  w->EnsureLayout();
  EXPECT_EQ(PosOf(*w, "install_path_edit"), (dui::Rect{32, 491, 632, 523}));
  // The browse button sits inside the right end of the path edit, two pixels in from its top,
  // right and bottom edges.
  EXPECT_EQ(PosOf(*w, "browse_btn"), (dui::Rect{558, 493, 630, 521}));
  EXPECT_EQ(PosOf(*w, "auto_start_option"), (dui::Rect{350, 538, 366, 554}));

  // The installing state.
  w->Resize(664, 480);
  // The custom card is in this list because the block above made it visible.
  for (const char* n : {"main_display_card", "install_start_card", "custom_install_card"}) {
    w->FindControl(n)->SetVisible(false);
  }
  for (const char* n : {"installing_display_card", "installing_card"}) {
    w->FindControl(n)->SetVisible(true);
  }
  w->EnsureLayout();
  // The first and last buttons are 39 apart, which is 13 per step for four buttons: 12 of width
  // and 1 of gap.
  EXPECT_EQ(PosOf(*w, "carousel_0_btn"), (dui::Rect{305, 332, 317, 344}));
  EXPECT_EQ(PosOf(*w, "carousel_3_btn"), (dui::Rect{344, 332, 356, 344}));
  EXPECT_EQ(PosOf(*w, "installing_precent_label"), (dui::Rect{32, 387, 463, 409}));
  EXPECT_EQ(PosOf(*w, "feedback_label"), (dui::Rect{482, 387, 627, 409}));
  // Spans the same 32 to 632 column as the path edit, and is 6 high.
  EXPECT_EQ(PosOf(*w, "installing_progress"), (dui::Rect{32, 417, 632, 423}));
  // This control is not in the lookup table, so its existence is tested only here.
  EXPECT_EQ(PosOf(*w, "installing_brand_hint"), (dui::Rect{32, 431, 646, 449}));
}

TEST(SkinPackageTest, SdkAndBoxGeometry) {
  auto sdk = Open(kSdk);
  EXPECT_EQ(PosOf(*sdk, "title_label"), (dui::Rect{46, 56, 606, 88}));
  // 104 square and centred: 251 + 52 = 303, half of 606.
  EXPECT_EQ(PosOf(*sdk, "app_label"), (dui::Rect{251, 156, 355, 260}));
  EXPECT_EQ(PosOf(*sdk, "app_name_label"), (dui::Rect{0, 268, 606, 292}));
  EXPECT_EQ(PosOf(*sdk, "cancel_btn"), (dui::Rect{281, 324, 417, 372}));
  EXPECT_EQ(PosOf(*sdk, "install_btn"), (dui::Rect{425, 324, 561, 372}));

  // The title label has no height: one line of its 24 px font plus 4; the button row takes the
  // rest down to its 12 px bottom margin.
  auto box = Open(kMessageBox);
  dui::FontSpec title_font = box->GetFont(0);
  // The line height depends on the font in use, so the expected places below are computed from it.
  // With a line height of 28, for example, title_h is 32, the title ends at 66, the content runs
  // from 74 to 152 and the buttons start at 152.
  int title_h = dui::FontLineHeight(title_font) + 4;
  EXPECT_EQ(PosOf(*box, "close_btn"), (dui::Rect{432, 16, 448, 32}));
  EXPECT_EQ(PosOf(*box, "title_label"), (dui::Rect{32, 34, 464, 34 + title_h}));
  EXPECT_EQ(PosOf(*box, "content_label"), (dui::Rect{32, 42 + title_h, 432, 120 + title_h}));
  dui::Rect confirm = PosOf(*box, "confirm_btn");
  EXPECT_EQ(confirm.left, 216);
  // Equal to the bottom of the content label, so the button row follows it without a gap.
  EXPECT_EQ(confirm.top, 120 + title_h);
  EXPECT_EQ(confirm.height(), 40);
  EXPECT_EQ(PosOf(*box, "cancel_btn").left, 336);
  EXPECT_EQ(PosOf(*box, "feedback_label").left, 51);
  // One button: the confirm button moves right by its new padding.
  box->FindControl("cancel_btn")->SetVisible(false);
  // The left padding of 130 replaces the layout's own value. The button goes from 216 to 326,
  // close to the 336 where the hidden cancel button began.
  box->FindControl("confirm_btn")->SetPadding({130, 0, 0, 0});
  box->EnsureLayout();
  EXPECT_EQ(PosOf(*box, "confirm_btn").left, 326);
}

// A click handler therefore reads the old state. The hook records the selection during each of two
// clicks: false before the first toggle, true before the second.
TEST(SkinPackageTest, OptionClickIsNotifiedBeforeItToggles) {
  auto w = Open(kInstaller);
  auto* opt = w->Find<dui::Option>("authorize_option");
  std::vector<bool> seen;
  w->SetNotifyHook([&](const dui::Notify& n) {
    // The hook sees notifications from the whole window, so it filters by type and sender.
    if (n.type == "click" && n.sender == opt)
      seen.push_back(opt->IsSelected());
  });
  ASSERT_TRUE(w->ClickForTesting(opt));
  EXPECT_TRUE(opt->IsSelected());
  ASSERT_TRUE(w->ClickForTesting(opt));
  EXPECT_FALSE(opt->IsSelected());
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));
  // The disabled install button does not click; enabled, it does.
  int clicks = 0;
  // The comparison yields 0 or 1, so this counts clicks from any sender.
  w->SetNotifyHook([&](const dui::Notify& n) { clicks += n.type == "click"; });
  auto* install = w->Find<dui::Button>("install_btn");
  // The return value is ignored on purpose here; the counter shows whether a click was notified.
  w->ClickForTesting(install);
  EXPECT_EQ(clicks, 0);
  install->SetEnabled(true);
  w->ClickForTesting(install);
  EXPECT_EQ(clicks, 1);
}

}  // namespace
