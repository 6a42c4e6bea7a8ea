#pragma once
// The run's settings and folders. Built once at start (parsing the command line); Init
// fills it in a fixed order; other parts read and write its fields.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "src/kits/cmdline/cmdline.h"
#include "src/nimbrel_install/src/global_config/installer_state.h"
#include "src/nimbrel_install/src/global_config/shared_field.h"

namespace nimbrel {

// What a run does (`install_action`).
enum InstallAction : int32_t {
  kActionDownloadAndInstall = 0,
  kActionDownloadOnly = 1,
  kActionInstallOnly = 2,
};

// How a run shows itself (`install_mode`).
inline constexpr int32_t kInstallModeNormal = 0;  // the window, from its start card
inline constexpr int32_t kInstallModeAuto = 1;    // the window, installing at once
inline constexpr int32_t kInstallModeSilent = 2;  // no window

// The part that comes from the install configuration JSON; keys are the field names.
struct InstallConfig {
  SharedField<uint64_t> channel_id{2000};
  SharedField<uint64_t> build_id{0};
  SharedField<std::string> source_trace;
  SharedField<std::string> version{"1.0.0.0"};
  SharedField<int32_t> client_type{-1};
  SharedField<std::string> nimbrel_main_version{"1.0.0.0"};
  SharedField<int32_t> app_type{0};
  SharedField<std::string> app_id;
  SharedField<std::string> display_name;
  SharedField<int32_t> auto_start_market{1};
  SharedField<int32_t> create_desktop_link{1};
  SharedField<int32_t> create_start_menu_link{1};
  SharedField<int32_t> show_tray_icon{1};
  SharedField<int32_t> auto_authorize{0};
  SharedField<std::string> client_pseudo_protocol;
  SharedField<std::vector<std::string>> carousel_image_url;
  SharedField<int32_t> install_mode{kInstallModeNormal};
  SharedField<int32_t> pullup_type{1};
  SharedField<int32_t> app_pullup_type{0};
  SharedField<int32_t> install_priority{0};
};

struct CarouselRecord {
  bool ready = false;
  std::string url;
  std::wstring local_path;
};

class GlobalConfig : public InstallConfig {
 public:
  // Registers the options and parses the arguments (without the program name). Sets the
  // process-wide reference.
  explicit GlobalConfig(const std::vector<std::string>& args);
  ~GlobalConfig();
  GlobalConfig(const GlobalConfig&) = delete;
  GlobalConfig& operator=(const GlobalConfig&) = delete;

  // Embedded configuration, default folders, command line, rid, version log. Writes nothing.
  void Init();
  void InitInstallConfig();
  void ChooseInstallDrives();
  void ParseCmd();

  bool IsAppInstallRequest() const;
  bool IsStartedBySdk() const;

  const cmdline::Parser& parser() const { return parser_; }

  SharedField<bool> full_install{false};
  SharedField<bool> disable_self_update{false};
  SharedField<bool> show_install_tips{false};
  SharedField<wchar_t> preferred_drive{0};
  SharedField<std::vector<wchar_t>> candidate_drives;
  SharedField<std::wstring> component_dir;
  SharedField<std::wstring> install_path;
  SharedField<std::wstring> data_path;
  SharedField<std::vector<CarouselRecord>> carousel;
  SharedField<std::string> sdk_product;
  SharedField<int32_t> install_ui{0};
  SharedField<int32_t> engine_type{0};
  SharedField<int32_t> install_action{0};
  SharedField<std::string> experiment_id;
  SharedField<std::string> install_json;
  SharedField<std::string> install_json_copy;
  SharedField<std::string> rid;

 private:
  cmdline::Parser parser_;
};

// A product not yet installed records the channel and the install source of this run (a fresh
// installation takes them from the installer that made it).
void RecordInstallSource(const GlobalConfig& config);

// The process-wide configuration (set by the GlobalConfig constructor). Read-only for the run:
// what changes during it is the front end's InstallerState or the pipeline's outcome.
const GlobalConfig& Config();
// The same for what fills it in: the start of the run (Init) and tests.
GlobalConfig& MutableConfig();
bool HasConfig();

// Parses an install configuration JSON into `out` (starting from defaults). False, with the
// error text, when parsing or any key's conversion fails; `out` is then unspecified.
bool ParseInstallConfig(const std::string& json, InstallConfig* out, std::string* error);

// The command-line arguments of this process (from /proc/self/cmdline), program name excluded.
std::vector<std::string> ProcessArguments();

}  // namespace nimbrel
