#include "src/nimbrel_install/src/wrapper/tiny_message_box.h"

namespace nimbrel {

int ShowTinyMessageBox(dui::Window*,
                       const std::string&,
                       const std::string&,
                       const std::string&,
                       const std::string&,
                       const data::FeedbackGroup&,
                       const std::string&,
                       const std::string&) {
  return kBoxClose;
}

int ShowFeedbackTipBox(dui::Window*, const std::string&, const data::FeedbackGroup&) {
  return kBoxClose;
}

}  // namespace nimbrel
