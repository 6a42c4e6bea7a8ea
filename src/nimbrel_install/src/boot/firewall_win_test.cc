#include <windows.h>

#include <initguid.h>
#include <netfw.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>

#include "src/nimbrel_install/src/boot/firewall.h"
#include "src/platform/com_win.h"

namespace nimbrel {
namespace {

using platform::ComPtr;

// The application of the rule of that name, as Windows Firewall has it; nullopt: no such rule.
std::optional<std::wstring> RuleApplication(const wchar_t* name) {
  platform::ComScope com(COINIT_MULTITHREADED);
  ComPtr<INetFwPolicy2> policy;
  ComPtr<INetFwRules> rules;
  ComPtr<INetFwRule> rule;
  BSTR rule_name = SysAllocString(name);
  std::optional<std::wstring> out;
  if (SUCCEEDED(CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER,
                                 IID_INetFwPolicy2, policy.put_void())) &&
      SUCCEEDED(policy->get_Rules(rules.put())) && SUCCEEDED(rules->Item(rule_name, rule.put())) &&
      rule.get()) {
    BSTR app = nullptr;
    if (SUCCEEDED(rule->get_ApplicationName(&app)))
      out = app ? app : L"";
    SysFreeString(app);
  }
  SysFreeString(rule_name);
  return out;
}

// COM is the caller's again afterwards: uninitialised where the rule's code initialised it, the
// caller's own apartment kept where it had one.
TEST(FirewallWinTest, AddAndRemoveLeaveTheThreadsComAsTheyFoundIt) {
  AddFirewallRule("Nimbrel Installer Test", L"C:\\nimbrel\\NimbrelInstaller.exe");
  RemoveFirewallRule("Nimbrel Installer Test");
  HRESULT fresh = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  EXPECT_EQ(fresh, S_OK) << "COM was left initialised on the thread";
  if (SUCCEEDED(fresh))
    CoUninitialize();

  ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
  AddFirewallRule("Nimbrel Installer Test", L"C:\\nimbrel\\NimbrelInstaller.exe");
  RemoveFirewallRule("Nimbrel Installer Test");
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE)
      << "the caller's apartment was taken down";
  CoUninitialize();
  CoUninitialize();
}

// Where the system keeps rules, the installer's follows its program and goes at the end.
TEST(FirewallWinTest, RuleFollowsTheProgramAndIsRemoved) {
  const wchar_t kName[] = L"Nimbrel Installer Test";
  AddFirewallRule("Nimbrel Installer Test", L"C:\\old\\NimbrelInstaller.exe");
  std::optional<std::wstring> first = RuleApplication(kName);
  if (!first)
    GTEST_SKIP() << "this system's firewall keeps no rules (Wine's has none)";
  EXPECT_EQ(*first, L"C:\\old\\NimbrelInstaller.exe");
  AddFirewallRule("Nimbrel Installer Test", L"C:\\new\\NimbrelInstaller.exe");
  EXPECT_EQ(RuleApplication(kName), L"C:\\new\\NimbrelInstaller.exe");
  RemoveFirewallRule("Nimbrel Installer Test");
  EXPECT_EQ(RuleApplication(kName), std::nullopt);
}

}  // namespace
}  // namespace nimbrel
