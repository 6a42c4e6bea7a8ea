#pragma once
#include <string>

namespace nimbrel {

// Linux has no per-program firewall exception: both only log what Windows would have done.
void AddFirewallRule(const std::string& name, const std::wstring& application);
void RemoveFirewallRule(const std::string& name);

}  // namespace nimbrel
