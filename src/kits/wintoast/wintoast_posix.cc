// Toasts on the freedesktop notification service of the session D-Bus.
#include <systemd/sd-bus.h>

#include "src/kits/wintoast/wintoast.h"
#include "src/platform/text.h"

namespace WinToastLib {

struct WinToast::Service {
  sd_bus* bus = nullptr;
};

namespace {

constexpr char kService[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";
// A service started on demand by the bus may take a moment to answer.
constexpr uint64_t kCallTimeoutUsec = 5'000'000;

}  // namespace

bool WinToast::Initialize() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (service_)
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
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (r < 0 || !ValidateShortcut()) {
    sd_bus_flush_close_unref(bus);
    return false;
  }
  service_ = new Service{bus};
  return true;
}

int64_t WinToast::ShowToast(const WinToastTemplate& toast,
                            std::shared_ptr<IWinToastHandler> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!service_ || !handler)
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
  int r =
      sd_bus_message_new_method_call(service_->bus, &call, kService, kPath, kInterface, "Notify");
  if (r >= 0)
    r = sd_bus_message_append(call, "susss", app.c_str(), 0u, "", title.c_str(), body.c_str());
  if (r >= 0)
    r = sd_bus_message_append(call, "as", 0);
  if (r >= 0) {
    r = silent ? sd_bus_message_append(call, "a{sv}", 1, "suppress-sound", "b", 1)
               : sd_bus_message_append(call, "a{sv}", 0);
  }
  if (r >= 0)
    r = sd_bus_message_append(call, "i", ExpireTimeoutMs(toast));
  if (r >= 0)
    r = sd_bus_call(service_->bus, call, kCallTimeoutUsec, &error, &reply);
  uint32_t id = 0;
  if (r >= 0)
    r = sd_bus_message_read(reply, "u", &id);
  sd_bus_message_unref(call);
  sd_bus_message_unref(reply);
  sd_bus_error_free(&error);
  if (r < 0) {
    handler->ToastFailed();
    return -1;
  }
  KeepHandler(id, std::move(handler));
  return id;
}

void WinToast::Disconnect() {
  if (service_) {
    sd_bus_flush_close_unref(service_->bus);
    delete service_;
  }
  service_ = nullptr;
  handlers_.clear();
}

}  // namespace WinToastLib
