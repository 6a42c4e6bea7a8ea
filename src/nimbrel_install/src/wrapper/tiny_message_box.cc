#include "src/nimbrel_install/src/wrapper/tiny_message_box.h"

#include <fmt/format.h>

#include "src/common/base/logger.h"
#include "src/kits/dui/window.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/nimbrel_install/src/report/event_reporter.h"
#include "src/nimbrel_install/src/tool/feedback.h"
#include "src/nimbrel_install/src/wrapper/installer_skin.h"

namespace nimbrel {

namespace {

constexpr char kMessageBoxLayout[] = "nimbrel_install_messagebox.xml";
constexpr char kFeedbackBoxLayout[] = "nimbrel_install_feedback_box.xml";
constexpr int kSingleButtonPadding = 130;

// Returns a reference to the one stored observer, so SetBoxObserverForTesting can assign through
// it. Empty unless a test sets it.
std::function<void(dui::Window&)>& BoxObserver() {
  static std::function<void(dui::Window&)> observer;
  return observer;
}

BoxFeedbackEntries& FeedbackEntries() {
  static BoxFeedbackEntries entries;
  return entries;
}

// A test's entry takes the place of the real action when set. It gets no run outcome, only the
// link and the diagnosis choice.
void JoinGroup(const std::string& link, bool with_diagnosis, const RunOutcome& run) {
  if (FeedbackEntries().join_group)
    FeedbackEntries().join_group(link, with_diagnosis);
  else
    JoinSupportGroup(link, with_diagnosis, run);
}

void OpenPage(bool with_diagnosis, const RunOutcome& run) {
  if (FeedbackEntries().open_page)
    FeedbackEntries().open_page(with_diagnosis);
  else
    OpenFeedbackPage(with_diagnosis, run);
}

}  // namespace

std::string FormatGroupTemplate(const std::string& text_template, const std::string& group_number) {
  // The template comes from the layout, so its form is only known at run time. "Group {}" with
  // "123" gives "Group 123"; a malformed one, such as a lone "{", is shown as it stands instead of
  // throwing into the window code.
  try {
    return fmt::format(fmt::runtime(text_template), group_number);
  } catch (const fmt::format_error&) {
    return text_template;
  }
}

// ---- SkinBox ----

SkinBox::SkinBox(std::string card, std::string source_card, const RunOutcome& run)
    : card_(std::move(card)), source_card_(std::move(source_card)), run_(run) {
  // Sent on construction, before any window exists. The destructor sends the matching end, so a
  // box that could not be created still reports both.
  EventReporter::ReportBoxExposure(true, card_, source_card_, run_);
}

SkinBox::~SkinBox() {
  // The window goes before the end is reported, and while the members its hooks reach through this
  // still exist.
  window_.reset();
  EventReporter::ReportBoxExposure(false, card_, source_card_, run_);
}

bool SkinBox::CreateBox(dui::Window* owner, std::string_view layout) {
  auto window = std::make_unique<dui::Window>(InstallerSkin());
  // The class names the product's windows have always had ("nimbrel_install_messagebox"), given
  // before the window is made: Windows registers a window under its class then.
  window->SetClassName(std::string(layout.substr(0, layout.rfind(".xml"))));
  // Titled as the window it belongs to (which may have learnt the app's name since it started).
  if (!window->Load(layout) || !window->Create(owner, owner ? owner->title() : UiDisplayName())) {
    NLOG("[box] {} could not be created", card_);
    return false;
  }
  window->SetIcon("ICON", 101);
  dui::Window* w = window.get();
  w->SetNotifyHook([this](const dui::Notify& n) {
    if (n.type == "click" && n.sender)
      OnClick(n.sender);
  });
  w->SetCloseHook([w](int result) {
    if (result == kBoxConfirm || result == kBoxCancel || result == kBoxClose)
      return true;
    // The window manager's close (title bar, Alt+F4) counts as the close button.
    w->Close(kBoxClose);
    return false;
  });
  window_ = std::move(window);
  return true;
}

int SkinBox::ShowModal() {
  if (!window_)
    return kBoxClose;
  window_->CenterWindow();
  if (BoxObserver()) {
    dui::Window* w = window_.get();
    // Posted so that the observer runs inside the modal loop, where it can act on the open box. It
    // is looked up again there, as it may have been cleared in the meantime.
    window_->PostTask([w] {
      if (BoxObserver())
        BoxObserver()(*w);
    });
  }
  return window_->ShowModal();
}

// Ends the box with the given result. The button can still be used after Close because window_
// lives until the destructor. Disabling it keeps the key hooks, which check IsEnabled, from
// answering with it a second time.
void SkinBox::CloseByButton(dui::Control* button, int result) {
  window_->Close(result);
  EventReporter::ReportBoxClick(card_, button->name(), source_card_, run_);
  button->SetEnabled(false);
}

// ---- TinyMessageBox ----

TinyMessageBox::TinyMessageBox(std::string card, std::string source_card, const RunOutcome& run)
    : SkinBox(std::move(card), std::move(source_card), run) {}

TinyMessageBox::~TinyMessageBox() = default;

// Fills the box after CreateBox. On false it must not be shown: the controls may be missing and
// the texts unset.
bool TinyMessageBox::Create(dui::Window* owner,
                            const std::string& title,
                            const std::string& text,
                            const data::FeedbackGroup& group,
                            const std::string& confirm,
                            const std::string& cancel) {
  if (!CreateBox(owner, kMessageBoxLayout))
    return false;
  dui::Window* w = window();
  close_btn_ = w->Find<dui::Button>("close_btn");
  confirm_btn_ = w->Find<dui::Button>("confirm_btn");
  cancel_btn_ = w->Find<dui::Button>("cancel_btn");
  title_label_ = w->Find<dui::Label>("title_label");
  content_label_ = w->Find<dui::Label>("content_label");
  feedback_icon_ = w->Find<dui::Button>("feedback_icon");
  feedback_label_ = w->Find<dui::Button>("feedback_label");
  // All are checked at once, so the code below and the hooks can use them without further tests.
  if (!close_btn_ || !confirm_btn_ || !cancel_btn_ || !title_label_ || !content_label_ ||
      !feedback_icon_ || !feedback_label_) {
    NLOG("[box] {} layout lacks a control", card_);
    return false;
  }
  // Read before the label is overwritten below, since the layout's text holds the place for the
  // group number.
  feedback_template_ = feedback_label_->GetText();

  title_label_->SetText(title);
  content_label_->SetText(text);
  if (confirm.empty())
    confirm_btn_->SetVisible(false);
  else
    confirm_btn_->SetText(confirm);
  // An empty caption hides its button. Without a cancel button the confirm button is moved by its
  // left padding to suit standing alone.
  if (cancel.empty()) {
    cancel_btn_->SetVisible(false);
    confirm_btn_->SetPadding({kSingleButtonPadding, 0, 0, 0});
  } else {
    cancel_btn_->SetText(cancel);
  }
  // A copy: a group fetched later does not change an open box.
  group_ = group;
  feedback_label_->SetText(FormatGroupTemplate(feedback_template_, group_.group_number));
  // Enter answers with the default button, Esc with cancel (or the close button when the box
  // has no cancel), as a dialog does; a focused button takes Enter itself first.
  w->SetKeyHook([this](dui::Key key, uint32_t modifiers) {
    if (modifiers != 0)
      return false;
    dui::Button* button = nullptr;
    int result = kBoxClose;
    if (key == dui::Key::kReturn && confirm_btn_->IsVisible()) {
      button = confirm_btn_;
      result = kBoxConfirm;
    } else if (key == dui::Key::kEscape) {
      const bool has_cancel = cancel_btn_->IsVisible();
      button = has_cancel ? cancel_btn_ : close_btn_;
      result = has_cancel ? kBoxCancel : kBoxClose;
    }
    if (!button || !button->IsEnabled())
      return false;
    CloseByButton(button, result);
    return true;
  });
  return true;
}

// The feedback icon and label do the same thing and leave the box open, so they can be used again.
// They always join with the diagnosis, as this box has no option to choose.
void TinyMessageBox::OnClick(dui::Control* sender) {
  if (sender == close_btn_) {
    CloseByButton(sender, kBoxClose);
  } else if (sender == confirm_btn_) {
    CloseByButton(sender, kBoxConfirm);
  } else if (sender == cancel_btn_) {
    CloseByButton(sender, kBoxCancel);
  } else if (sender == feedback_icon_ || sender == feedback_label_) {
    JoinGroup(group_.group_link, true, run_);
    EventReporter::ReportBoxClick(card_, sender->name(), source_card_, run_);
  }
}

// ---- FeedbackTipBox ----

FeedbackTipBox::FeedbackTipBox(std::string source_card, const RunOutcome& run)
    : SkinBox(kCardFeedbackTip, std::move(source_card), run) {}

FeedbackTipBox::~FeedbackTipBox() = default;

// Works as TinyMessageBox::Create does, but all texts except the group number come from the
// layout.
bool FeedbackTipBox::Create(dui::Window* owner, const data::FeedbackGroup& group) {
  if (!CreateBox(owner, kFeedbackBoxLayout))
    return false;
  dui::Window* w = window();
  close_btn_ = w->Find<dui::Button>("close_btn");
  joinkt_btn_ = w->Find<dui::Button>("joinkt_btn");
  forum_btn_ = w->Find<dui::Button>("forum_btn");
  diagnosis_option_ = w->Find<dui::Option>("diagnosis_option");
  content_label_ = w->Find<dui::Label>("content_label");
  if (!close_btn_ || !joinkt_btn_ || !forum_btn_ || !diagnosis_option_ || !content_label_) {
    NLOG("[box] {} layout lacks a control", card_);
    return false;
  }
  content_template_ = content_label_->GetText();
  group_ = group;
  content_label_->SetText(FormatGroupTemplate(content_template_, group_.group_number));
  // Esc closes, as the close button does; the choices need a deliberate click, Tab or Enter.
  w->SetKeyHook([this](dui::Key key, uint32_t modifiers) {
    if (key != dui::Key::kEscape || modifiers != 0 || !close_btn_->IsEnabled())
      return false;
    CloseByButton(close_btn_, kBoxClose);
    return true;
  });
  return true;
}

void FeedbackTipBox::OnClick(dui::Control* sender) {
  if (sender == close_btn_) {
    CloseByButton(sender, kBoxClose);
    return;
  }
  if (sender != joinkt_btn_ && sender != forum_btn_)
    return;  // diagnosis_option toggles by itself
  const bool join = sender == joinkt_btn_;
  // Read before the box closes and used twice: for the action and for the report.
  const bool with_diagnosis = diagnosis_option_->IsSelected();
  // Joining the group returns kBoxConfirm and opening the page kBoxCancel, so here kBoxCancel does
  // not mean that the user backed out. The box is told to close before the action starts.
  window()->Close(join ? kBoxConfirm : kBoxCancel);
  if (join)
    JoinGroup(group_.group_link, with_diagnosis, run_);
  else
    OpenPage(with_diagnosis, run_);
  // Reported directly and not through CloseByButton, because this click also carries the diagnosis
  // choice as setup.
  EventReporter::ReportClick(card_, sender->name(),
                             {{"source_card_id", source_card_},
                              {"error_code", std::to_string(static_cast<int32_t>(run_.code))},
                              {"setup", with_diagnosis ? "enable" : "disable"}});
  sender->SetEnabled(false);
}

// ---- entries ----

int ShowTinyMessageBox(dui::Window* owner,
                       const std::string& card,
                       const std::string& source_card,
                       const RunOutcome& run,
                       const std::string& title,
                       const std::string& text,
                       const data::FeedbackGroup& group,
                       const std::string& confirm,
                       const std::string& cancel) {
  // On the stack, so the end of the exposure is reported on both ways out.
  TinyMessageBox box(card, source_card, run);
  if (!box.Create(owner, title, text, group, confirm, cancel))
    return kBoxClose;
  return box.ShowModal();
}

int ShowFeedbackTipBox(dui::Window* owner,
                       const std::string& source_card,
                       const RunOutcome& run,
                       const data::FeedbackGroup& group) {
  FeedbackTipBox box(source_card, run);
  if (!box.Create(owner, group))
    return kBoxClose;
  return box.ShowModal();
}

// Passing an empty function removes the observer. It stays set for all later boxes until then.
void SetBoxObserverForTesting(std::function<void(dui::Window& box)> observer) {
  BoxObserver() = std::move(observer);
}

// Replaces both entries at once; one left empty falls back to the real action.
void SetBoxFeedbackEntriesForTesting(BoxFeedbackEntries entries) {
  FeedbackEntries() = std::move(entries);
}

}  // namespace nimbrel
