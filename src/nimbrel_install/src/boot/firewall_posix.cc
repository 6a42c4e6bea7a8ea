/*
 * Each call only logs the rule's name and returns, changing no system state, so callers need not
 * ask which platform they run on.
 */
#include "src/nimbrel_install/src/boot/firewall.h"

#include "src/common/base/logger.h"
#include "src/platform/text.h"

namespace nimbrel {

void AddFirewallRule(const std::string& name, const std::wstring& application) {
  NLOG("firewall rule {} for {}: no per-program firewall on this platform", name,
       platform::WideToUtf8(application));
}

void RemoveFirewallRule(const std::string& name) {
  NLOG("firewall rule {} removal: no per-program firewall on this platform", name);
}

}  // namespace nimbrel
