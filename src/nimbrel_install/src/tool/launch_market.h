#pragma once
// Hands control to the store with a "nimbrel" pseudo-protocol URL: by IPC to a running store,
// else by starting it.
#include <string>

namespace nimbrel {

std::string GetExtraInfo();
std::string GetReportInfo();
std::string GetApkChannel();

std::string BuildInstallAndNotifyUrl();
std::string BuildAppLaunchUrl();
std::string BuildWindowActiveUrl();

// True when the URL was delivered to a running store or the store was started.
bool LaunchMarketEx(const std::string& url);
// Install-and-notify URL through LaunchMarketEx.
bool InstallAndNotify();
// The launch chooser: configured URL, else app launch, else window activation; reports it.
void LaunchMarket();

}  // namespace nimbrel
