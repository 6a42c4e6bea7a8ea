#pragma once
// The installer's question-and-answer box and the feedback tip box: small modal windows of the
// skin, run on the caller's UI thread.
#include <string>

#include "src/common/data/server_data_fetcher.h"

namespace dui {
class Window;
}

namespace nimbrel {

inline constexpr int kBoxConfirm = 1;  // confirm_btn, joinkt_btn
inline constexpr int kBoxCancel = 2;   // cancel_btn, forum_btn
inline constexpr int kBoxClose = 8;    // close_btn, or the window manager's close

// An empty confirm or cancel text hides that button. Owner may be null.
int ShowTinyMessageBox(dui::Window* owner,
                       const std::string& card,
                       const std::string& source_card,
                       const std::string& title,
                       const std::string& text,
                       const data::FeedbackGroup& group,
                       const std::string& confirm,
                       const std::string& cancel);

int ShowFeedbackTipBox(dui::Window* owner,
                       const std::string& source_card,
                       const data::FeedbackGroup& group);

}  // namespace nimbrel
