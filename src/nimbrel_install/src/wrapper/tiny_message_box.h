#pragma once
// The installer's question-and-answer box and the feedback tip box: small modal windows of the
// skin, run on the caller's UI thread.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "src/common/data/server_data_fetcher.h"
#include "src/nimbrel_install/src/global_config/run_outcome.h"

namespace dui {
class Button;
class Control;
class Label;
class Option;
class Window;
}  // namespace dui

namespace nimbrel {

inline constexpr int kBoxConfirm = 1;  // confirm_btn, joinkt_btn
inline constexpr int kBoxCancel = 2;   // cancel_btn, forum_btn
inline constexpr int kBoxClose = 8;    // close_btn, or the window manager's close

// An empty confirm or cancel text hides that button. Owner may be null. `run` is the run's
// outcome as the box opens, which its reports carry.
int ShowTinyMessageBox(dui::Window* owner,
                       const std::string& card,
                       const std::string& source_card,
                       const RunOutcome& run,
                       const std::string& title,
                       const std::string& text,
                       const data::FeedbackGroup& group,
                       const std::string& confirm,
                       const std::string& cancel);

int ShowFeedbackTipBox(dui::Window* owner,
                       const std::string& source_card,
                       const RunOutcome& run,
                       const data::FeedbackGroup& group);

// A layout text template filled with the group number; the template itself when it is not a
// valid format (a number with braces stays as it is).
std::string FormatGroupTemplate(const std::string& text_template, const std::string& group_number);

// What both boxes share: the layout's window, the close rules, the modal run and the exposure
// reports of the box card (start when built, end when destroyed).
class SkinBox {
 public:
  SkinBox(const SkinBox&) = delete;
  SkinBox& operator=(const SkinBox&) = delete;

  // Centres over the owner (the screen when unowned) and runs until closed: 1, 2 or 8.
  int ShowModal();
  dui::Window* window() const { return window_.get(); }

 protected:
  SkinBox(std::string card, std::string source_card, const RunOutcome& run);
  virtual ~SkinBox();

  // Loads the layout and creates the window owned by `owner`, titled with the display name.
  bool CreateBox(dui::Window* owner, std::string_view layout);
  virtual void OnClick(dui::Control* sender) = 0;
  // Closes with `result`, reports the click and disables the button.
  void CloseByButton(dui::Control* button, int result);

  const std::string card_;
  const std::string source_card_;
  const RunOutcome run_;

 private:
  std::unique_ptr<dui::Window> window_;
};

class TinyMessageBox : public SkinBox {
 public:
  TinyMessageBox(std::string card, std::string source_card, const RunOutcome& run);
  ~TinyMessageBox() override;

  bool Create(dui::Window* owner,
              const std::string& title,
              const std::string& text,
              const data::FeedbackGroup& group,
              const std::string& confirm,
              const std::string& cancel);

 private:
  void OnClick(dui::Control* sender) override;

  data::FeedbackGroup group_;
  std::string feedback_template_;
  dui::Button* close_btn_ = nullptr;
  dui::Button* confirm_btn_ = nullptr;
  dui::Button* cancel_btn_ = nullptr;
  dui::Label* title_label_ = nullptr;
  dui::Label* content_label_ = nullptr;
  dui::Button* feedback_icon_ = nullptr;
  dui::Button* feedback_label_ = nullptr;
};

class FeedbackTipBox : public SkinBox {
 public:
  FeedbackTipBox(std::string source_card, const RunOutcome& run);
  ~FeedbackTipBox() override;

  bool Create(dui::Window* owner, const data::FeedbackGroup& group);

 private:
  // The two channels report the option's state at the click as "setup".
  void OnClick(dui::Control* sender) override;

  data::FeedbackGroup group_;
  std::string content_template_;
  dui::Button* close_btn_ = nullptr;
  dui::Button* joinkt_btn_ = nullptr;
  dui::Button* forum_btn_ = nullptr;
  dui::Option* diagnosis_option_ = nullptr;
  dui::Label* content_label_ = nullptr;
};

// Tests: called with the box's window once its modal loop runs (empty: none).
void SetBoxObserverForTesting(std::function<void(dui::Window& box)> observer);
// Tests: the feedback entries the boxes call (empty members: the real entries).
struct BoxFeedbackEntries {
  std::function<void(const std::string& group_link, bool with_diagnosis)> join_group;
  std::function<void(bool with_diagnosis)> open_page;
};
void SetBoxFeedbackEntriesForTesting(BoxFeedbackEntries entries);

}  // namespace nimbrel
