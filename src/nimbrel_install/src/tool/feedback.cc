#include "src/nimbrel_install/src/tool/feedback.h"

namespace nimbrel {

void JoinSupportGroup(const std::string&, bool) {}
void OpenFeedbackPage(bool) {}

}  // namespace nimbrel
