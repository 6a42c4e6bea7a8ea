/*
 * Runs a throwaway dbus-daemon as a child process and serves notification calls on it from a
 * worker thread with its own connection. PrivateBus writes a config, forks, and reads the address
 * the daemon prints into a pipe; that address then goes to FakeNotificationService, so the bus has
 * to be started first. The callbacks run on the worker thread and hand what they decode to Record,
 * while the test thread reads copies through shown(), both under the same mutex.
 */
#include "src/kits/wintoast/testing/private_bus.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <memory>

namespace wintoast::testing {

namespace {

constexpr char kDaemon[] = "/usr/bin/dbus-daemon";

// No service directories: nothing is started on demand, so a missing service stays missing.
constexpr char kConfig[] = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

FakeNotificationService* Self(void* userdata) {
  return static_cast<FakeNotificationService*>(userdata);
}

int OnServerInformation(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "ssss", "fake", "nimbrel", "1.0", "1.2");
}

int OnCapabilities(sd_bus_message* m, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(m, "as", 2, "body", "persistence");
}

int OnNotify(sd_bus_message* m, void* userdata, sd_bus_error*) {
  const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
  uint32_t replaces = 0;
  int r = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
  if (r < 0)
    return r;
  // The strings read above belong to the message, so they are copied here. The timeout stays 0 and
  // the hints empty until the cursor reaches them, as both come later in the signature.
  ShownNotification n{app, summary, body, 0, {}};
  // Arguments can only be read in signature order, so the actions array is stepped over to reach
  // the hints.
  if ((r = sd_bus_message_skip(m, "as")) < 0)
    return r;
  if ((r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0)
    return r;
  // Entering returns 0 once the array has no more entries, which ends the loop.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* key = nullptr;
    // The key is kept and the value skipped whatever its type; an entry must be read to its end
    // before it can be exited.
    if ((r = sd_bus_message_read(m, "s", &key)) < 0 || (r = sd_bus_message_skip(m, "v")) < 0)
      return r;
    n.hints.push_back(key);
    sd_bus_message_exit_container(m);
  }
  sd_bus_message_exit_container(m);
  if ((r = sd_bus_message_read(m, "i", &n.expire_timeout)) < 0)
    return r;
  Self(userdata)->Record(n);
  // The id is the count after recording, so the first notification gets 1, the next 2, and 0 is
  // not handed out.
  return sd_bus_reply_method_return(m, "u", static_cast<uint32_t>(Self(userdata)->shown().size()));
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("GetServerInformation", "", "ssss", OnServerInformation, 0),
    SD_BUS_METHOD("GetCapabilities", "", "as", OnCapabilities, 0),
    SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", OnNotify, 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

bool PrivateBus::Available() {
  return access(kDaemon, X_OK) == 0;
}

bool PrivateBus::Start(const std::filesystem::path& folder) {
  if (!Available())
    return false;
  const std::filesystem::path config = folder / "bus.conf";
  std::ofstream(config) << kConfig;
  int fds[2];
  if (pipe(fds) != 0)
    return false;
  pid_ = fork();
  if (pid_ == 0) {
    // Takes the daemon down if the test process dies without running the destructor.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(fds[0]);
    const std::string config_arg = "--config-file=" + config.string();
    // Descriptors from pipe() survive exec, so the daemon can write to the same number: with
    // fds[1] at 6 the argument is --print-address=6. The --nofork below keeps pid_ the daemon's
    // own pid.
    const std::string print_arg = "--print-address=" + std::to_string(fds[1]);
    execl(kDaemon, "dbus-daemon", config_arg.c_str(), "--nofork", print_arg.c_str(),
          static_cast<char*>(nullptr));
    // Reached only when exec fails. The parent then sees end of file and an empty address, and
    // Start returns false.
    _exit(127);
  }
  // While the parent held a write end, a daemon that died early would show up only as a poll
  // timeout, not as end of file.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    return false;
  }
  pollfd p{fds[0], POLLIN, 0};
  char c;
  // Ends at the newline, at end of file, or when no byte comes for 10 s; the limit applies to each
  // byte, not to the whole address.
  while (poll(&p, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
    address_ += c;
  close(fds[0]);
  return !address_.empty();
}

PrivateBus::~PrivateBus() {
  // Skips the initial -1 and a failed fork; kill with -1 would signal every process the user may
  // signal.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

bool FakeNotificationService::Start(const std::string& address) {
  // Shared: the thread may still be inside set_value when Start returns.
  auto ready = std::make_shared<std::promise<bool>>();
  std::future<bool> started = ready->get_future();
  thread_ = std::thread([this, address, ready] {
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    // The name is requested last, so a client that finds the service also finds its methods
    // registered.
    bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
              sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
              sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/Notifications",
                                       "org.freedesktop.Notifications", kVtable, this) >= 0 &&
              sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) >= 0;
    ready->set_value(ok);
    while (ok && !stop_) {
      int r = sd_bus_process(bus, nullptr);
      if (r < 0)
        break;
      // Nothing was pending, so sleep for at most 50 ms before looking at stop_ again; this bounds
      // how long the destructor waits.
      if (r == 0)
        sd_bus_wait(bus, 50'000);
    }
    sd_bus_slot_unref(slot);
    if (bus)
      sd_bus_flush_close_unref(bus);
  });
  return started.get();
}

FakeNotificationService::~FakeNotificationService() {
  // Set before the join, or the loop would not end. The join also keeps the members alive for as
  // long as the thread uses them.
  stop_ = true;
  if (thread_.joinable())
    thread_.join();
}

std::vector<ShownNotification> FakeNotificationService::shown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shown_;
}

void FakeNotificationService::Record(ShownNotification n) {
  std::lock_guard<std::mutex> lock(mutex_);
  shown_.push_back(std::move(n));
}

}  // namespace wintoast::testing
