#pragma once
// Hands control to the store with a "nimbrel" pseudo-protocol URL: by IPC to a running store,
// else by starting it.
#include <string>

#include "src/nimbrel_install/src/global_config/installer_state.h"

namespace nimbrel {

std::string GetExtraInfo();
std::string GetReportInfo();
std::string GetApkChannel();

// With the app as the window knows it (type, and whether the window follows its install).
std::string BuildInstallAndNotifyUrl(const InstallerState& state);
std::string BuildAppLaunchUrl(const InstallerState& state);
std::string BuildWindowActiveUrl();

// True when the URL was delivered to a running store or the store was started.
bool LaunchMarketEx(const std::string& url);
// Install-and-notify URL through LaunchMarketEx.
bool InstallAndNotify(const InstallerState& state);
// The launch chooser: configured URL, else app launch, else window activation; reports it.
void LaunchMarket(const InstallerState& state);

}  // namespace nimbrel
