/*
 * Gathers the settings of a run from three sources and publishes them through one process-wide
 * pointer. The constructor parses the arguments and sets that pointer; Init then applies the
 * install JSON, the folders chosen from the machine's drives, and last the command line, so a
 * later source overrides an earlier one. The JSON is taken as a whole or not at all: converters
 * check each known key, and one bad value leaves the defaults standing. InitialInstallerState and
 * RecordInstallSource pass the finished values on, so they belong after Init.
 */
#include "src/nimbrel_install/src/global_config/global_config.h"

#include <fmt/xchar.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "src/common/base/json_reader.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/base/url.h"
#include "src/common/env/disk_checks.h"
#include "src/nimbrel_install/src/global_config/install_config_reader.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/text.h"

namespace nimbrel {

namespace {

// Points to the GlobalConfig constructed last and does not own it. Null before the first
// constructor has finished and after that object's destructor.
std::atomic<GlobalConfig*> g_config{nullptr};

using cmdline::Type;

// The options, in the order they are registered and applied.
struct OptionSpec {
  const char* name;
  Type type;
};
// An entry here only makes the parser accept the option. ParseCmd reads them by name and type,
// except from-source, which InitInstallConfig reads because it replaces the embedded JSON.
constexpr OptionSpec kOptions[] = {
    {"force-channel", Type::kUint64},
    {"mode", Type::kInt},
    {"pullup-type", Type::kInt},
    {"show-install-tips", Type::kInt},
    {"disable-self-update", Type::kInt},
    {"full-install", Type::kInt},
    {"auto-start-market", Type::kInt},
    {"client-type", Type::kInt},
    {"create-desktop-link", Type::kInt},
    {"create-start-menu-link", Type::kInt},
    {"show-tray-icon", Type::kInt},
    {"engine-type", Type::kInt},
    {"install-action", Type::kInt},
    {"install-ui", Type::kInt},
    {"app-install-mode", Type::kInt},
    {"auto-authorize", Type::kInt},
    {"app-id", Type::kString},
    {"from-source", Type::kString},
    {"download-directory", Type::kString},
    {"pseudo-protocol", Type::kString},
    {"sdk-product", Type::kString},
};
// Adding or removing an option stops the build here until the count is changed, a reminder that
// the code reading the option must change too.
static_assert(sizeof(kOptions) / sizeof(kOptions[0]) == 21);

// Conversions by the accepted JSON types; nullopt with the reason in *error otherwise.
// Negative, too large or non-finite numbers are refused, never wrapped (a channel id of -1 or
// 1e300 would otherwise become some other channel).
std::optional<uint64_t> AsUnsigned(const nlohmann::json& v, const char* key, std::string* error) {
  if (!v.is_number()) {
    *error = fmt::format("{} must be a number", key);
    return std::nullopt;
  }
  // Fractions are accepted and cut: 80000.9 gives 80000. A value the type cannot hold, such as -1,
  // comes back empty and is reported as out of range.
  std::optional<uint64_t> value = base::JsonAs<uint64_t>(v);
  if (!value)
    *error = fmt::format("{} is out of range", key);
  return value;
}

// Takes whole numbers only. 2.0 is refused, because the JSON library stores it as a float, and so
// is true.
std::optional<int32_t> AsInt(const nlohmann::json& v, const char* key, std::string* error) {
  if (!v.is_number_integer()) {
    *error = fmt::format("{} must be an integer", key);
    return std::nullopt;
  }
  // Unsigned values are compared before the signed read below. 18446744073709551615 read as
  // int64_t would turn into -1 and pass the range check.
  const bool too_large =
      v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT32_MAX);
  const int64_t x = too_large ? 0 : v.get<int64_t>();
  if (too_large || x < INT32_MIN || x > INT32_MAX) {
    *error = fmt::format("{} is out of range", key);
    return std::nullopt;
  }
  return static_cast<int32_t>(x);
}

std::optional<int32_t> AsFlag(const nlohmann::json& v, const char* key, std::string* error) {
  if (v.is_boolean())
    return v.get<bool>() ? 1 : 0;
  if (v.is_number_integer())
    return AsInt(v, key, error);
  if (v.is_number_float()) {
    std::optional<int32_t> value = base::JsonAs<int32_t>(v);
    if (!value)
      *error = fmt::format("{} is out of range", key);
    return value;
  }
  *error = fmt::format("{} must be a boolean or a number", key);
  return std::nullopt;
}

std::optional<std::string> AsText(const nlohmann::json& v, const char* key, std::string* error) {
  if (!v.is_string()) {
    *error = fmt::format("{} must be a string", key);
    return std::nullopt;
  }
  return v.get<std::string>();
}

// One item that is not a string fails the whole list. The error then carries the list's key, not
// the item's position.
std::optional<std::vector<std::string>> AsTextList(const nlohmann::json& v,
                                                   const char* key,
                                                   std::string* error) {
  if (!v.is_array()) {
    *error = fmt::format("{} must be an array", key);
    return std::nullopt;
  }
  std::vector<std::string> texts;
  for (const auto& item : v) {
    std::optional<std::string> text = AsText(item, key, error);
    if (!text)
      return std::nullopt;
    texts.push_back(std::move(*text));
  }
  return texts;
}

// Reads `key` when present and stores it with `set`; false when it has a type that is not taken.
template <typename Convert, typename Set>
bool ReadKey(const nlohmann::json& j,
             const char* key,
             Convert convert,
             Set set,
             std::string* error) {
  // An absent key is fine and leaves the default in place. A key present with null is not absent:
  // it goes to `convert`, and the converters above refuse null.
  auto it = j.find(key);
  if (it == j.end())
    return true;
  auto value = convert(*it, key, error);
  if (!value)
    return false;
  set(std::move(*value));
  return true;
}

std::string DriveText(wchar_t letter) {
  return platform::WideToUtf8(std::wstring(1, letter));
}

}  // namespace

bool ParseInstallConfig(const std::string& json, InstallConfig* out, std::string* error) {
  // An installer without an embedded block parses "" here on every run: no throw on this path.
  std::optional<nlohmann::json> parsed = base::ParseJson(json, error);
  if (!parsed)
    return false;
  const nlohmann::json& j = *parsed;
  if (!j.is_object()) {
    *error = "install json is not an object";
    return false;
  }
  // Values collect in a local that starts from the defaults, and `*out` is assigned only after
  // every key has passed. The && chain stops at the first bad key, so the error names that one.
  // Keys not listed are ignored whatever their type. auto_authorize has no key here and comes from
  // the command line alone.
  InstallConfig c;
  const bool read =
      ReadKey(
          j, "channel_id", AsUnsigned, [&](uint64_t v) { c.channel_id = v; }, error) &&
      ReadKey(
          j, "build_id", AsUnsigned, [&](uint64_t v) { c.build_id = v; }, error) &&
      ReadKey(
          j, "source_trace", AsText, [&](std::string v) { c.source_trace = v; }, error) &&
      ReadKey(
          j, "version", AsText, [&](std::string v) { c.version = v; }, error) &&
      ReadKey(
          j, "client_type", AsInt, [&](int32_t v) { c.client_type = v; }, error) &&
      ReadKey(
          j, "nimbrel_main_version", AsText, [&](std::string v) { c.nimbrel_main_version = v; },
          error) &&
      ReadKey(
          j, "app_type", AsInt, [&](int32_t v) { c.app_type = v; }, error) &&
      ReadKey(
          j, "app_id", AsText, [&](std::string v) { c.app_id = v; }, error) &&
      ReadKey(
          j, "display_name", AsText, [&](std::string v) { c.display_name = v; }, error) &&
      ReadKey(
          j, "auto_start_market", AsFlag, [&](int32_t v) { c.auto_start_market = v; }, error) &&
      ReadKey(
          j, "create_desktop_link", AsFlag, [&](int32_t v) { c.create_desktop_link = v; }, error) &&
      ReadKey(
          j, "create_start_menu_link", AsFlag, [&](int32_t v) { c.create_start_menu_link = v; },
          error) &&
      ReadKey(
          j, "show_tray_icon", AsFlag, [&](int32_t v) { c.show_tray_icon = v; }, error) &&
      ReadKey(
          j, "client_pseudo_protocol", AsText, [&](std::string v) { c.client_pseudo_protocol = v; },
          error) &&
      ReadKey(
          j, "carousel_image_url", AsTextList,
          [&](std::vector<std::string> v) { c.carousel_image_url = v; }, error) &&
      ReadKey(
          j, "install_mode", AsInt, [&](int32_t v) { c.install_mode = v; }, error) &&
      ReadKey(
          j, "pullup_type", AsInt, [&](int32_t v) { c.pullup_type = v; }, error) &&
      ReadKey(
          j, "app_pullup_type", AsInt, [&](int32_t v) { c.app_pullup_type = v; }, error) &&
      ReadKey(
          j, "install_priority", AsInt, [&](int32_t v) { c.install_priority = v; }, error);
  if (!read)
    return false;
  *out = c;
  return true;
}

std::vector<std::string> ProcessArguments() {
  return platform::CurrentArguments();
}

// Dereferences the pointer unchecked, so a GlobalConfig must be alive. HasConfig tells whether one
// is.
const GlobalConfig& Config() {
  return *g_config.load();
}
GlobalConfig& MutableConfig() {
  return *g_config.load();
}
bool HasConfig() {
  return g_config.load() != nullptr;
}

// The options have to be registered before Parse runs. The pointer is stored last, so whoever
// loads it finds the arguments already parsed. A second GlobalConfig simply takes the place of the
// first.
GlobalConfig::GlobalConfig(const std::vector<std::string>& args) {
  for (const OptionSpec& o : kOptions)
    parser_.Add(o.name, o.type);
  parser_.Parse(args);  // errors are collected and ignored
  g_config.store(this);
}

GlobalConfig::~GlobalConfig() {
  GlobalConfig* self = this;
  // Clears the pointer only while it still refers to this object. If a newer GlobalConfig has
  // taken over, the exchange fails and the newer one stays published. The exchange needs a
  // variable it can write to, hence `self`.
  g_config.compare_exchange_strong(self, nullptr);
}

void GlobalConfig::InitInstallConfig() {
  if (auto source = parser_.GetString("from-source")) {
    std::string json = platform::WideToUtf8(platform::Utf8ToWide(*source));
    install_json = json;
    install_json_copy = json;
  } else {
    ReadInstallConfig(*this);
  }
  std::string json = install_json;
  NLOG("install source: {}", json);
  InstallConfig parsed;
  std::string error;
  // Parsing goes into a separate object, so on failure the fields keep their defaults.
  // install_json keeps the raw text even then, and RecordInstallSource stores it.
  if (!ParseInstallConfig(json, &parsed, &error)) {
    NLOG("parse install json failed: {} raw: {}", error, json);
    return;
  }
  // Replaces all the InstallConfig fields at once, including those the JSON did not name, which
  // return to their defaults. Options applied earlier would be lost, so ParseCmd has to come
  // later. The fields GlobalConfig adds itself are untouched.
  static_cast<InstallConfig&>(*this) = parsed;
  // The list is copied out, extended and stored back whole. New records start as not ready and
  // without a local path. Existing records are kept, so a second call would append the URLs again.
  std::vector<CarouselRecord> records = carousel;
  for (const std::string& url : carousel_image_url.get())
    records.push_back({false, url, L""});
  carousel = records;
  std::string protocol = client_pseudo_protocol;
  if (!protocol.empty()) {
    size_t pos = json.find(protocol);
    if (pos != std::string::npos) {
      json.erase(pos, protocol.size());
      install_json = json;
      install_json_copy = json;
    }
  }
}

void GlobalConfig::ChooseInstallDrives() {
  env::SsdChoice ssd = env::FindBestSsdDrive(env::BuildDiskMap(), true);
  std::vector<wchar_t> candidates;
  for (wchar_t l : ssd.ssd_letters) {
    // Only SSD letters are considered, less USB volumes and file systems other than NTFS and ReFS.
    // With a single spinning disk the list is empty.
    if (!env::IsUsbVolume(l) && env::IsNtfsOrRefs(l))
      candidates.push_back(l);
  }
  candidate_drives = candidates;
  env::BestDrive data = env::GetBestDataDrive();
  wchar_t install_drive = data.letter;
  // The program goes on the data drive unless the best SSD has more than 20 GiB. An SSD with 15
  // leaves preferred_drive at 0; one with 100 becomes both the install drive and the preferred
  // one. The data folder stays on the data drive in either case.
  if (ssd.best_letter && ssd.best_gib > 20) {
    install_drive = *ssd.best_letter;
    preferred_drive = *ssd.best_letter;
  }
  install_path = platform::Utf8ToWide(
      fmt::format("{}:\\Program Files\\{}\\{}", DriveText(install_drive), "Zedmont", "Nimbrel"));
  std::wstring data_dir =
      platform::Utf8ToWide(fmt::format("{}:\\{}", DriveText(data.letter), "NimbrelData"));
  data_path = data_dir;
  component_dir = platform::JoinWindowsPath(data_dir, L"Component");
}

// An option that is absent or could not be parsed leaves its field as the JSON or the defaults set
// it. It must follow ChooseInstallDrives, which would otherwise overwrite the folder from
// download-directory.
void GlobalConfig::ParseCmd() {
  if (auto v = parser_.GetUint64("force-channel")) {
    NLOG("[ForceChannel][Origin]:{} [Force]: {}", channel_id.get(), *v);
    channel_id = *v;
  }
  auto with_int = [this](const char* name, auto&& apply) {
    if (auto v = parser_.GetInt(name))
      apply(*v);
  };
  with_int("mode", [this](int32_t v) { install_mode = v; });
  with_int("pullup-type", [this](int32_t v) { pullup_type = v; });
  // Any value but 0 switches these three on, so --full-install=3 means true. The int fields
  // further down take the number as it is.
  with_int("show-install-tips", [this](int32_t v) { show_install_tips = v != 0; });
  with_int("disable-self-update", [this](int32_t v) { disable_self_update = v != 0; });
  with_int("full-install", [this](int32_t v) { full_install = v != 0; });
  with_int("auto-start-market", [this](int32_t v) { auto_start_market = v; });
  with_int("client-type", [this](int32_t v) { client_type = v; });
  with_int("create-desktop-link", [this](int32_t v) { create_desktop_link = v; });
  with_int("create-start-menu-link", [this](int32_t v) { create_start_menu_link = v; });
  with_int("show-tray-icon", [this](int32_t v) { show_tray_icon = v; });
  with_int("engine-type", [this](int32_t v) { engine_type = v; });
  with_int("install-action", [this](int32_t v) { install_action = v; });
  with_int("install-ui", [this](int32_t v) { install_ui = v; });
  // Despite its name this option sets install_priority. install_mode is set by "mode" above.
  with_int("app-install-mode", [this](int32_t v) { install_priority = v; });
  with_int("auto-authorize", [this](int32_t v) { auto_authorize = v; });
  if (auto v = parser_.GetString("app-id"))
    app_id = *v;
  if (auto v = parser_.GetString("download-directory"))
    component_dir = platform::Utf8ToWide(*v);
  if (auto v = parser_.GetString("pseudo-protocol"))
    client_pseudo_protocol = *v;
  if (auto v = parser_.GetString("sdk-product"))
    sdk_product = *v;
  NLOG("[PullupType]: {} [InstallMode]: {}", pullup_type.get(), install_mode.get());
}

// The order decides which source wins: the JSON, then the folders, then the options over both. rid
// is worked out after ParseCmd because --pseudo-protocol may replace the URL from the JSON.
void GlobalConfig::Init() {
  InitInstallConfig();
  ChooseInstallDrives();
  ParseCmd();
  std::string protocol = client_pseudo_protocol;
  if (!protocol.empty()) {
    base::ParsedUrl url = base::ParseUrlQuery(protocol);
    auto it = url.query.find("rid");
    // A URL without the parameter gives an empty rid. With "?rid=77&x=1" it is "77".
    rid = it == url.query.end() ? std::string() : it->second;
  }
  NLOG("install version: {}", version.get());
}

// Takes the starting values for the front end's own state. Before Init the folders are still empty
// and the options not applied.
InstallerState InitialInstallerState(const GlobalConfig& config) {
  InstallerState state;
  state.install_path = config.install_path.get();
  state.data_path = config.data_path.get();
  state.component_dir = config.component_dir.get();
  state.create_desktop_link = config.create_desktop_link.get();
  state.create_start_menu_link = config.create_start_menu_link.get();
  state.auto_start_market = config.auto_start_market.get();
  state.display_name = config.display_name.get();
  state.app_type = config.app_type.get();
  state.install_priority = config.install_priority.get();
  return state;
}

void RecordInstallSource(const GlobalConfig& config) {
  auto& loc = base::ProductLocations::Instance();
  if (loc.IsInstalled())
    return;
  NLOG("set channel id: {}", config.channel_id.get());
  // The registry helper takes a signed number. The cast keeps the 64 bits, so the largest channel
  // id is passed as -1 and reads back as the same bits.
  base::WriteRegQword(platform::Hive::kLocalMachine, loc.root_key(), L"ChannelId",
                      static_cast<int64_t>(config.channel_id.get()));
  // This is the text as InitInstallConfig left it, with the pseudo protocol cut out. Options are
  // not reflected in it: after --force-channel it may name another channel than ChannelId does.
  base::WriteRegText(platform::Hive::kLocalMachine, loc.root_key(), L"InstallSource",
                     platform::Utf8ToWide(config.install_json.get()));
}

bool GlobalConfig::IsAppInstallRequest() const {
  static const std::string kSdkPrefix = fmt::format("com.pcplvsdk.install.{}", "");
  std::string id = app_id;
  if (id.empty())
    return false;
  // An id that is exactly the prefix counts as carrying it. Such ids are not requests to install
  // an app.
  if (id.size() >= kSdkPrefix.size() && id.compare(0, kSdkPrefix.size(), kSdkPrefix) == 0) {
    return false;
  }
  // Only 2 rules the request out; every other pull-up type, including the default 0, lets it
  // through.
  return app_pullup_type.get() != 2;
}

bool GlobalConfig::IsStartedBySdk() const {
  // An exact comparison: other letter case or a trailing space makes it false.
  return source_trace.get() == "PcplvSdk";
}

}  // namespace nimbrel
