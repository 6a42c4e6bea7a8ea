// The installer's exception in Windows Firewall, through its COM policy objects.
#include <windows.h>

#include <initguid.h>  // the firewall's class ids, defined here
#include <netfw.h>
#include <oleauto.h>

#include "src/nimbrel_install/src/boot/firewall.h"
#include "src/platform/com_win.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

using platform::ComPtr;
using platform::ComScope;

// Owns one BSTR and frees it at the end of its scope. Copying is deleted because two owners would
// free the same string twice.
class Bstr {
 public:
  explicit Bstr(const std::wstring& text) : value_(SysAllocString(text.c_str())) {}
  Bstr() = default;
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return value_; }
  // For COM out parameters. The call overwrites the pointer without freeing it, so pass only a
  // Bstr that is still empty.
  BSTR* out() { return &value_; }

 private:
  BSTR value_ = nullptr;
};

// Needs COM initialised on the calling thread. Success with a null rules pointer counts as
// failure, so callers may use `rules` unchecked after true.
bool OpenRules(ComPtr<INetFwPolicy2>* policy, ComPtr<INetFwRules>* rules) {
  if (FAILED(CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                              reinterpret_cast<void**>(policy->put())))) {
    return false;
  }
  return SUCCEEDED((*policy)->get_Rules(rules->put())) && rules->get() != nullptr;
}

// An existing rule of that name made to allow `application`; false when it cannot serve.
bool RefreshRule(INetFwRule* rule, const std::wstring& application) {
  Bstr current;
  const bool read = SUCCEEDED(rule->get_ApplicationName(current.out()));
  // A null BSTR stands for an empty string, and a std::wstring must not be built from null.
  const std::wstring now = read && current.get() ? current.get() : L"";
  if (now != application) {
    Bstr path(application);
    if (FAILED(rule->put_ApplicationName(path.get())))
      return false;
  }
  VARIANT_BOOL enabled = VARIANT_FALSE;
  if (FAILED(rule->get_Enabled(&enabled)))
    return false;
  // Writes the flag only when the rule is off, so a rule that is already right is left unwritten.
  return enabled == VARIANT_TRUE || SUCCEEDED(rule->put_Enabled(VARIANT_TRUE));
}

}  // namespace

void AddFirewallRule(const std::string& name, const std::wstring& application) {
  // COM for this thread, multithreaded; a thread already in another apartment goes on in it.
  ComScope com(COINIT_MULTITHREADED);
  // Declared after `com` so that they are destroyed before it: interface pointers have to be
  // released while COM is still up on the thread.
  ComPtr<INetFwPolicy2> policy;
  ComPtr<INetFwRules> rules;
  if (!OpenRules(&policy, &rules))
    return;
  Bstr rule_name(platform::Utf8ToWide(name));
  {
    ComPtr<INetFwRule> existing;
    if (SUCCEEDED(rules->Item(rule_name.get(), existing.put())) && existing.get() &&
        RefreshRule(existing.get(), application)) {
      return;
    }
  }
  // Reached when there is no rule of that name or RefreshRule could not use it. The old one goes
  // first so that the new one does not stand beside it.
  rules->Remove(rule_name.get());
  ComPtr<INetFwRule> rule;
  if (FAILED(CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                              reinterpret_cast<void**>(rule.put())))) {
    return;
  }
  Bstr path(application);
  rule->put_Name(rule_name.get());
  rule->put_ApplicationName(path.get());
  rule->put_Action(NET_FW_ACTION_ALLOW);
  rule->put_Profiles(0x7FFFFFFF);
  rule->put_Enabled(VARIANT_TRUE);
  rules->Add(rule.get());  // a failure to add is ignored
}

void RemoveFirewallRule(const std::string& name) {
  ComScope com(COINIT_MULTITHREADED);
  ComPtr<INetFwPolicy2> policy;
  ComPtr<INetFwRules> rules;
  if (!OpenRules(&policy, &rules))
    return;
  Bstr rule_name(platform::Utf8ToWide(name));
  ComPtr<INetFwRule> existing;
  if (SUCCEEDED(rules->Item(rule_name.get(), existing.put())) && existing.get())
    rules->Remove(rule_name.get());
}

}  // namespace nimbrel
