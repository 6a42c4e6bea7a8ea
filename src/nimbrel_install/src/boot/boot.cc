#include "src/nimbrel_install/src/boot/boot.h"

#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>

#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/nimbrel_install/src/boot/crash_logger.h"
#include "src/nimbrel_install/src/boot/firewall.h"
#include "src/nimbrel_install/src/boot/single_instance.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/platform/paths.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

constexpr char kFirewallRuleName[] = "Nimbrel Installer";

std::string CommandLineText() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  return text;
}

void StartLoggerOnce() {
  static std::once_flag once;
  std::call_once(once, [] { base::Logger::Instance().Start("nimbrel_install"); });
}

}  // namespace

bool Initialize() {
  StartLoggerOnce();
  NLOG("[cmd]: {}", CommandLineText());
  auto& locations = base::ProductLocations::Instance();
  locations.Init(L"Nimbrel");
  GlobalConfig& config = Config();
  config.Init();
  AddFirewallRule(kFirewallRuleName, platform::GetModuleFileNameW());
  InstallCrashLogger(base::Logger::Instance().path());
  NLOG("COM initialisation: not needed on this platform");
  if (!locations.IsInstalled() &&
      IsAnotherInstallerRunning(config.install_action, config.channel_id)) {
    config.exit_code = 101;
    if (config.install_mode != 2) {
      NLOG("another installer is running; message box unavailable in this build");
      std::cerr << "检测到有另一安装进程运行中。\n";
    }
    return false;
  }
  locations.RemoveTempFolder(base::kTempInstallResources);
  return true;
}

void Uninitialize() {
  RemoveFirewallRule(kFirewallRuleName);
  base::Logger::Instance().Stop();
}

int RunInstaller() {
  if (!Initialize()) {
    Uninitialize();
    return 0;
  }
  GlobalConfig& config = Config();
  const char* front_end = config.install_mode == 2   ? "silent"
                          : config.install_ui == 1   ? "app-install window"
                                                     : "installer window";
  NLOG("front end unavailable in this build: {}", front_end);
  std::cerr << "NimbrelInstaller: the " << front_end
            << " front end is not available in this build\n";
  config.exit_code = kExitFrontEndUnavailable;
  Uninitialize();
  return config.exit_code;
}

}  // namespace nimbrel
