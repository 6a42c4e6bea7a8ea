#pragma once
// What the person chose for this installation, starting from what the configuration proposes.
// The front end owns it and changes it on its own thread; the pipeline gets a copy when it starts,
// so nothing the window does afterwards reaches a running install.
#include <cstdint>
#include <string>

namespace nimbrel {

class GlobalConfig;

struct InstallerState {
  std::wstring install_path;
  std::wstring data_path;
  std::wstring component_dir;  // where the archives are downloaded
  bool authorized = false;     // the licence option
  bool desktop_option_touched = false;
  int32_t create_desktop_link = 1;
  int32_t create_start_menu_link = 1;
  int32_t auto_start_market = 1;
  // The app a window installs for the store, as the app-detail answer names it once it is known.
  std::string display_name;
  int32_t app_type = 0;
  // 1 while the window follows the app's own install after the product's; 0 once that flow ended.
  int32_t install_priority = 0;
};

// The proposal of the configuration (install block, command line, the machine's drives).
InstallerState InitialInstallerState(const GlobalConfig& config);

}  // namespace nimbrel
