#pragma once
// Toast notifications. On Windows a toast goes to the system's toast service (WinRT
// Windows.UI.Notifications); on Linux it is a notification of the freedesktop notification
// service (org.freedesktop.Notifications on the session D-Bus). Either way the application's
// Start-menu shortcut carries its application id, as Windows wants it for toasts.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace WinToastLib {

enum class WinToastDismissalReason { kUserCanceled = 0, kApplicationHidden = 1, kTimedOut = 2 };

// Receives what happens to a shown toast.
class IWinToastHandler {
 public:
  virtual ~IWinToastHandler() = default;
  virtual void ToastActivated() const = 0;
  virtual void ToastActivated(int action_index) const = 0;
  virtual void ToastDismissed(WinToastDismissalReason reason) const = 0;
  virtual void ToastFailed() const = 0;
};

class WinToastTemplate {
 public:
  // Numbered as Windows' toast template types.
  enum class Type {
    kImageAndText01 = 0,
    kImageAndText02 = 1,
    kImageAndText03 = 2,
    kImageAndText04 = 3,
    kText01 = 4,
    kText02 = 5,
    kText03 = 6,
    kText04 = 7,
  };
  enum class Duration { kSystem = 0, kShort = 1, kLong = 2 };
  enum class AudioOption { kDefault = 0, kSilent = 1, kLoop = 2 };

  explicit WinToastTemplate(Type type);

  void SetTextField(const std::wstring& text, size_t line);
  void SetDuration(Duration duration) { duration_ = duration; }
  void SetAudioOption(AudioOption option) { audio_option_ = option; }
  void SetAudioPath(const std::wstring& path) { audio_path_ = path; }
  void SetScenario(const std::wstring& scenario) { scenario_ = scenario; }
  // Milliseconds until the toast goes away; 0: no expiration of its own.
  void SetExpiration(int64_t ms) { expiration_ms_ = ms; }

  Type type() const { return type_; }
  size_t text_line_count() const { return texts_.size(); }
  const std::wstring& text(size_t line) const { return texts_.at(line); }
  Duration duration() const { return duration_; }
  AudioOption audio_option() const { return audio_option_; }
  const std::wstring& audio_path() const { return audio_path_; }
  const std::wstring& scenario() const { return scenario_; }
  int64_t expiration() const { return expiration_ms_; }

 private:
  Type type_;
  std::vector<std::wstring> texts_;
  Duration duration_ = Duration::kSystem;
  AudioOption audio_option_ = AudioOption::kDefault;
  std::wstring audio_path_;
  std::wstring scenario_ = L"Default";
  int64_t expiration_ms_ = 0;
};

class WinToast {
 public:
  static WinToast& Instance();

  void SetAppName(const std::wstring& name);
  void SetAppUserModelId(const std::wstring& aumid);
  const std::wstring& app_name() const { return app_name_; }

  // Checks that the system's notification service is there (on Linux: answers on the session
  // bus), creates or validates the Start-menu shortcut that carries the application id and, on
  // Windows, makes it the process's explicit application id. False on any failure.
  bool Initialize();
  bool IsInitialized() const;
  // The notification's id, or -1 when it could not be shown.
  int64_t ShowToast(const WinToastTemplate& toast, std::shared_ptr<IWinToastHandler> handler);

  // Windows path of the shortcut Initialize makes.
  std::wstring ShortcutPath() const;
  // Milliseconds the service is asked to keep a toast of the given duration.
  static int32_t ExpireTimeoutMs(const WinToastTemplate& toast);
  // The toast as Windows' toast XML (legacy template binding, duration, audio, scenario).
  static std::wstring ToastXml(const WinToastTemplate& toast);

  void ResetForTesting();

 private:
  WinToast() = default;
  ~WinToast();
  // The connection to the notification service; each system's form defines it.
  struct Service;

  bool ValidateShortcut() const;
  // Keeps a shown toast's handler, so that its events have somewhere to go.
  void KeepHandler(uint32_t id, std::shared_ptr<IWinToastHandler> handler);
  void Disconnect();

  mutable std::mutex mutex_;
  std::wstring app_name_;
  std::wstring aumid_;
  Service* service_ = nullptr;
  // Handlers of shown toasts, kept as the caller hands them over.
  std::map<uint32_t, std::shared_ptr<IWinToastHandler>> handlers_;
};

}  // namespace WinToastLib
