/*
 * Shows toasts by calling Notify on the session bus through one process-wide WinToast object. The
 * application name and id must be set before Initialize, which opens the bus, probes the service,
 * puts the shortcut in place and then stores the connection; until that has happened ShowToast
 * returns -1. One mutex guards the settings, the connection and the kept handlers, and it stays
 * held during the blocking bus calls, so a slow service also holds up other threads that need it.
 */
#include "src/kits/wintoast/wintoast.h"

#include <systemd/sd-bus.h>

#include "src/platform/paths.h"
#include "src/platform/shell_link.h"
#include "src/platform/text.h"

namespace WinToastLib {

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// A service started on demand by the bus may take a moment to answer.
constexpr uint64_t kCallTimeoutUsec = 5'000'000;
constexpr size_t kMaxKeptHandlers = 64;

// Windows keeps a short toast about 7 s and a long one about 25 s.
constexpr int32_t kShortMs = 7000;
constexpr int32_t kLongMs = 25000;

// Fixes how many lines a template holds for its whole life: kText01 gives 1, kImageAndText03 gives
// 2, kText04 gives 3. The return after the switch serves values cast from outside the enumerators.
size_t TextLines(WinToastTemplate::Type type) {
  switch (type) {
    case WinToastTemplate::Type::kImageAndText01:
    case WinToastTemplate::Type::kText01:
      return 1;
    case WinToastTemplate::Type::kImageAndText02:
    case WinToastTemplate::Type::kImageAndText03:
    case WinToastTemplate::Type::kText02:
    case WinToastTemplate::Type::kText03:
      return 2;
    case WinToastTemplate::Type::kImageAndText04:
    case WinToastTemplate::Type::kText04:
      return 3;
  }
  return 2;
}

}  // namespace

WinToastTemplate::WinToastTemplate(Type type) : type_(type), texts_(TextLines(type)) {}

void WinToastTemplate::SetTextField(const std::wstring& text, size_t line) {
  if (line < texts_.size())
    texts_[line] = text;
}

WinToast& WinToast::Instance() {
  static WinToast* instance = new WinToast();  // lives until the process ends
  return *instance;
}

WinToast::~WinToast() {
  Disconnect();
}

void WinToast::SetAppName(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  app_name_ = name;
}

void WinToast::SetAppUserModelId(const std::wstring& aumid) {
  std::lock_guard<std::mutex> lock(mutex_);
  aumid_ = aumid;
}

// Takes no lock, because Initialize reaches it through ValidateShortcut with mutex_ already held,
// and locking again would deadlock.
std::wstring WinToast::ShortcutPath() const {
  return platform::JoinWindowsPath(
      platform::GetKnownFolderPath(platform::KnownFolder::kRoamingAppData),
      L"Microsoft\\Windows\\Start Menu\\Programs\\" + app_name_ + L".lnk");
}

// The shortcut must start this program and carry the application id; anything else is replaced.
bool WinToast::ValidateShortcut() const {
  const std::wstring path = ShortcutPath();
  const std::wstring target = platform::GetModuleFileNameW();
  if (std::optional<platform::ShellLink> link = platform::LoadShellLink(path)) {
    // The target is compared without regard to case, as Windows paths are, but the id must match
    // exactly. A missing or different link falls through and is written anew.
    if (platform::EqualsIgnoreCase(link->target, target) && link->app_user_model_id == aumid_)
      return true;
  }
  if (!platform::CreateDirectoryTree(platform::WindowsDirName(path)))
    return false;
  platform::ShellLink link;
  link.target = target;
  link.working_dir = platform::WindowsDirName(target);
  link.app_user_model_id = aumid_;
  return platform::SaveShellLink(link, path);
}

bool WinToast::Initialize() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A repeated call succeeds at once, without probing the service or checking the shortcut again,
  // so a name or id changed after the first success does not reach the shortcut.
  if (bus_)
    return true;
  if (app_name_.empty() || aumid_.empty())
    return false;
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0)
    return false;
  // Asking the service itself also starts one that the bus activates on demand.
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* call = nullptr;
  int r = sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface,
                                         "GetServerInformation");
  if (r >= 0)
    r = sd_bus_call(bus, call, kCallTimeoutUsec, &error, &reply);
  // These accept null, so one cleanup serves whichever step above failed.
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  // The order matters: when the service does not answer, the shortcut step is not evaluated and
  // nothing is written to the Start menu.
  if (r < 0 || !ValidateShortcut()) {
    sd_bus_flush_close_unref(bus);
    return false;
  }
  // Stored only after all steps succeeded, so a non-null bus_ means fully initialized.
  bus_ = bus;
  return true;
}

bool WinToast::IsInitialized() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bus_ != nullptr;
}

int32_t WinToast::ExpireTimeoutMs(const WinToastTemplate& toast) {
  // A positive expiration wins over the duration: 3000 with kLong gives 3000, not 25000. The D-Bus
  // field is a signed 32-bit number, so 3000000000 is cut to 2147483647. Zero and negative values
  // fall back to the duration.
  if (toast.expiration() > 0)
    return toast.expiration() > INT32_MAX ? INT32_MAX : static_cast<int32_t>(toast.expiration());
  switch (toast.duration()) {
    case WinToastTemplate::Duration::kShort:
      return kShortMs;
    case WinToastTemplate::Duration::kLong:
      return kLongMs;
    case WinToastTemplate::Duration::kSystem:
      break;
  }
  return -1;  // the service's default
}

int64_t WinToast::ShowToast(const WinToastTemplate& toast,
                            std::shared_ptr<IWinToastHandler> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Nothing is sent in these cases and ToastFailed is not called; the return value is the only
  // sign.
  if (!bus_ || !handler)
    return -1;
  const std::string app = platform::WideToUtf8(app_name_);
  const std::string title =
      toast.text_line_count() > 0 ? platform::WideToUtf8(toast.text(0)) : std::string();
  std::string body;
  for (size_t i = 1; i < toast.text_line_count(); ++i) {
    if (toast.text(i).empty())
      continue;
    if (!body.empty())
      body += '\n';
    body += platform::WideToUtf8(toast.text(i));
  }
  const bool silent = toast.audio_option() == WinToastTemplate::AudioOption::kSilent;

  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus_, &call, kService, kPath, kInterface, "Notify");
  // From here the arguments are appended in the order of Notify's signature, susssasa{sv}i. The 0
  // asks for a new notification instead of replacing one, and the icon is left empty.
  if (r >= 0)
    r = sd_bus_message_append(call, "susss", app.c_str(), 0u, "", title.c_str(), body.c_str());
  if (r >= 0)
    r = sd_bus_message_append(call, "as", 0);
  if (r >= 0) {
    // The number after the signature is the count of entries; each entry then gives its key, the
    // type inside the variant and the value.
    r = silent ? sd_bus_message_append(call, "a{sv}", 1, "suppress-sound", "b", 1)
               : sd_bus_message_append(call, "a{sv}", 0);
  }
  if (r >= 0)
    r = sd_bus_message_append(call, "i", ExpireTimeoutMs(toast));
  if (r >= 0)
    r = sd_bus_call(bus_, call, kCallTimeoutUsec, &error, &reply);
  uint32_t id = 0;
  if (r >= 0)
    r = sd_bus_message_read(reply, "u", &id);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (r < 0) {
    // Runs with mutex_ held, so a handler must not call back into methods that lock it, such as
    // ShowToast or IsInitialized.
    handler->ToastFailed();
    return -1;
  }
  // The map is ordered by id, so this drops the smallest id, which is the oldest toast as long as
  // the service hands out rising ids. At 64 entries one goes before the new one is added.
  if (handlers_.size() >= kMaxKeptHandlers)
    handlers_.erase(handlers_.begin());
  handlers_[id] = std::move(handler);
  return id;
}

// Does not lock: ResetForTesting calls it with mutex_ already held.
void WinToast::Disconnect() {
  if (bus_)
    sd_bus_flush_close_unref(bus_);
  // Cleared so that a second call does not release the connection twice and Initialize can connect
  // anew.
  bus_ = nullptr;
  handlers_.clear();
}

void WinToast::ResetForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  Disconnect();
  app_name_.clear();
  aumid_.clear();
}

}  // namespace WinToastLib
