#pragma once
// A private D-Bus session bus (dbus-daemon) for tests, with no activatable services, and a fake
// desktop notification service on it that records what it is asked to show.
#include <sys/types.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wintoast::testing {

class PrivateBus {
 public:
  PrivateBus() = default;
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  static bool Available();
  // Starts dbus-daemon with its socket in `folder`; false when it does not come up.
  bool Start(const std::filesystem::path& folder);
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

struct ShownNotification {
  std::string app_name;
  std::string summary;
  std::string body;
  int32_t expire_timeout = 0;
  std::vector<std::string> hints;
};

// Owns org.freedesktop.Notifications on a bus and answers on its own thread.
class FakeNotificationService {
 public:
  FakeNotificationService() = default;
  ~FakeNotificationService();
  FakeNotificationService(const FakeNotificationService&) = delete;
  FakeNotificationService& operator=(const FakeNotificationService&) = delete;

  bool Start(const std::string& address);
  std::vector<ShownNotification> shown() const;
  // Called by the bus callbacks.
  void Record(ShownNotification n);

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<ShownNotification> shown_;
};

}  // namespace wintoast::testing
