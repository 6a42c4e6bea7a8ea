#include "src/kits/wintoast/wintoast.h"

#include <climits>

#include "src/platform/paths.h"
#include "src/platform/shell_link.h"
#include "src/platform/text.h"

namespace WinToastLib {

namespace {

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

const wchar_t* TemplateName(WinToastTemplate::Type type) {
  switch (type) {
    case WinToastTemplate::Type::kImageAndText01:
      return L"ToastImageAndText01";
    case WinToastTemplate::Type::kImageAndText02:
      return L"ToastImageAndText02";
    case WinToastTemplate::Type::kImageAndText03:
      return L"ToastImageAndText03";
    case WinToastTemplate::Type::kImageAndText04:
      return L"ToastImageAndText04";
    case WinToastTemplate::Type::kText01:
      return L"ToastText01";
    case WinToastTemplate::Type::kText02:
      return L"ToastText02";
    case WinToastTemplate::Type::kText03:
      return L"ToastText03";
    case WinToastTemplate::Type::kText04:
      return L"ToastText04";
  }
  return L"ToastText02";
}

bool HasImage(WinToastTemplate::Type type) {
  return static_cast<int>(type) <= static_cast<int>(WinToastTemplate::Type::kImageAndText04);
}

// Texts and attribute values are the caller's: they must never become markup.
std::wstring XmlEscape(const std::wstring& text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t c : text) {
    switch (c) {
      case L'&':
        out += L"&amp;";
        break;
      case L'<':
        out += L"&lt;";
        break;
      case L'>':
        out += L"&gt;";
        break;
      case L'"':
        out += L"&quot;";
        break;
      case L'\'':
        out += L"&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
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

bool WinToast::IsInitialized() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return service_ != nullptr;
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

std::wstring WinToast::ToastXml(const WinToastTemplate& toast) {
  std::wstring xml = L"<toast";
  switch (toast.duration()) {
    case WinToastTemplate::Duration::kShort:
      xml += L" duration=\"short\"";
      break;
    case WinToastTemplate::Duration::kLong:
      xml += L" duration=\"long\"";
      break;
    case WinToastTemplate::Duration::kSystem:
      break;
  }
  if (!toast.scenario().empty() && toast.scenario() != L"Default")
    xml += L" scenario=\"" + XmlEscape(toast.scenario()) + L"\"";
  xml += L"><visual><binding template=\"";
  xml += TemplateName(toast.type());
  xml += L"\">";
  if (HasImage(toast.type()))
    xml += L"<image id=\"1\" src=\"\"/>";
  for (size_t i = 0; i < toast.text_line_count(); ++i)
    xml += L"<text id=\"" + std::to_wstring(i + 1) + L"\">" + XmlEscape(toast.text(i)) + L"</text>";
  xml += L"</binding></visual><audio";
  if (!toast.audio_path().empty())
    xml += L" src=\"" + XmlEscape(toast.audio_path()) + L"\"";
  switch (toast.audio_option()) {
    case WinToastTemplate::AudioOption::kSilent:
      xml += L" silent=\"true\"";
      break;
    case WinToastTemplate::AudioOption::kLoop:
      xml += L" loop=\"true\"";
      break;
    case WinToastTemplate::AudioOption::kDefault:
      break;
  }
  xml += L"/></toast>";
  return xml;
}

void WinToast::KeepHandler(uint32_t id, std::shared_ptr<IWinToastHandler> handler) {
  if (handlers_.size() >= kMaxKeptHandlers)
    handlers_.erase(handlers_.begin());
  handlers_[id] = std::move(handler);
}

void WinToast::ResetForTesting() {
  std::lock_guard<std::mutex> lock(mutex_);
  Disconnect();
  app_name_.clear();
  aumid_.clear();
}

}  // namespace WinToastLib
