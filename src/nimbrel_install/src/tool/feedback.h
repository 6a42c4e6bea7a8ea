#pragma once
// The two ways a user asks for help: the support group and the web feedback page.
#include <string>

namespace nimbrel {

void JoinSupportGroup(const std::string& group_link, bool with_diagnosis);
void OpenFeedbackPage(bool with_diagnosis);

}  // namespace nimbrel
