#pragma once
#include <string>

namespace nimbrel {

// The program's exception in Windows Firewall. Linux has no per-program exception: there both
// only log what Windows would have done.
void AddFirewallRule(const std::string& name, const std::wstring& application);
void RemoveFirewallRule(const std::string& name);

}  // namespace nimbrel
