#include "src/platform/clipboard.h"
#include "src/platform/helper_process_internal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace platform {

namespace {

// The owner process is this executable started again with this marker; it finds the text on
// descriptor kOwnerFd and answers there with a Status once it holds the selection.
constexpr char kOwnerMarker[] = "NIMBREL_CLIPBOARD_OWNER";
constexpr int kOwnerFd = 3;
constexpr int kHandshakeTimeoutMs = 10000;
constexpr size_t kMaxText = 4u << 20;

struct Status {
  int32_t ok;
  int32_t step;
  int32_t error;
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void Report(int fd, bool ok, ClipboardStep step, int error) {
  Status s{ok ? 1 : 0, static_cast<int32_t>(step), error};
  WriteAll(fd, reinterpret_cast<const char*>(&s), sizeof(s));
}

// ---- owner side: runs before main in a fresh single-threaded process ----

struct Atoms {
  xcb_atom_t clipboard, targets, timestamp, utf8, string, text;
};

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
  xcb_atom_t atom = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(r);
  return atom;
}

// A server timestamp for the ownership: the time of a property change on our own window.
xcb_timestamp_t ServerTime(xcb_connection_t* c, xcb_window_t window) {
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
  xcb_flush(c);
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    if ((e->response_type & 0x7F) == XCB_PROPERTY_NOTIFY) {
      xcb_timestamp_t t = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
      free(e);
      return t;
    }
    free(e);
  }
  return XCB_CURRENT_TIME;
}

void Answer(xcb_connection_t* c,
            const Atoms& a,
            xcb_timestamp_t owned_since,
            const std::string& text,
            const xcb_selection_request_event_t& req) {
  xcb_atom_t property = req.property == XCB_ATOM_NONE ? req.target : req.property;
  bool served = true;
  if (req.target == a.targets) {
    const xcb_atom_t list[] = {a.targets, a.timestamp, a.utf8, a.string, a.text};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_ATOM, 32,
                        sizeof(list) / sizeof(list[0]), list);
  } else if (req.target == a.timestamp) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, XCB_ATOM_INTEGER, 32, 1,
                        &owned_since);
  } else if (req.target == a.utf8 || req.target == a.string || req.target == a.text) {
    xcb_atom_t type = req.target == a.string ? a.string : a.utf8;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, req.requestor, property, type, 8,
                        static_cast<uint32_t>(text.size()), text.data());
  } else {
    served = false;
  }
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = req.time;
  notify.requestor = req.requestor;
  notify.selection = req.selection;
  notify.target = req.target;
  notify.property = served ? property : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  xcb_send_event(c, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char*>(&notify));
  xcb_flush(c);
}

// Takes the selection, reports on `fd`, then serves until another client takes it over.
void ServeSelection(const std::string& text, int fd) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (!c || xcb_connection_has_error(c)) {
    Report(fd, false, ClipboardStep::kOpen, ECONNREFUSED);
    return;
  }
  if (text.size() + 64 > static_cast<size_t>(xcb_get_maximum_request_length(c)) * 4) {
    Report(fd, false, ClipboardStep::kSetData, E2BIG);
    return;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, screen->root_visual, XCB_CW_EVENT_MASK, &mask);
  Atoms a{Intern(c, "CLIPBOARD"),   Intern(c, "TARGETS"), Intern(c, "TIMESTAMP"),
          Intern(c, "UTF8_STRING"), XCB_ATOM_STRING,      Intern(c, "TEXT")};
  xcb_timestamp_t since = ServerTime(c, window);
  xcb_set_selection_owner(c, window, a.clipboard, since);
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, a.clipboard), nullptr);
  const bool owned = owner && owner->owner == window;
  free(owner);
  Report(fd, owned, ClipboardStep::kOpen, owned ? 0 : EBUSY);
  close(fd);
  if (!owned)
    return;
  while (xcb_generic_event_t* e = xcb_wait_for_event(c)) {
    const uint8_t type = e->response_type & 0x7F;
    if (type == XCB_SELECTION_CLEAR) {
      free(e);
      break;
    }
    if (type == XCB_SELECTION_REQUEST)
      Answer(c, a, since, text, *reinterpret_cast<xcb_selection_request_event_t*>(e));
    free(e);
  }
  xcb_disconnect(c);
}

}  // namespace

// The first thing main does: in the owner process nothing of the installer may start (no logger,
// no configuration), and the process ends here.
void RunClipboardOwnerIfAsked() {
  if (!getenv(kOwnerMarker))
    return;
  unsetenv(kOwnerMarker);
  // A descriptor the installer left inheritable (a lock file, a log) must not live on in here.
  close_range(kOwnerFd + 1, ~0U, 0);
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = read(kOwnerFd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0 || text.size() + static_cast<size_t>(n) > kMaxText)
      break;
    text.append(buf, static_cast<size_t>(n));
  }
  // The starter waits for this process; the selection is served by a child that outlives it.
  pid_t pid = fork();
  if (pid != 0) {
    if (pid < 0)
      Report(kOwnerFd, false, ClipboardStep::kSetData, errno);
    _exit(0);
  }
  if (chdir("/") != 0) {
    // Only keeps a test's folder from being held; serving works from anywhere.
  }
  ServeSelection(text, kOwnerFd);
  _exit(0);
}

namespace {

// ---- starter side ----

bool ReadStatus(int fd, Status* status) {
  size_t got = 0;
  char* out = reinterpret_cast<char*>(status);
  while (got < sizeof(*status)) {
    pollfd p{fd, POLLIN, 0};
    int r = poll(&p, 1, kHandshakeTimeoutMs);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    ssize_t n = read(fd, out + got, sizeof(*status) - got);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

pid_t SpawnOwner(int child_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // dup2 onto the same number also clears close-on-exec.
  posix_spawn_file_actions_adddup2(&actions, child_fd, kOwnerFd);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  // Its own session: a terminal's hang-up or a test's process group kill does not reach it.
  posix_spawnattr_setflags(&attr,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e)
    env.push_back(*e);
  std::string marker = std::string(kOwnerMarker) + "=1";
  env.push_back(marker.data());
  env.push_back(nullptr);
  char name[] = "nimbrel-clipboard";
  char* argv[] = {name, nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/proc/self/exe", &actions, &attr, argv, env.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  return pid;
}

}  // namespace

ClipboardResult SetClipboardText(std::string_view text) {
  ClipboardResult result;
  const char* display = getenv("DISPLAY");
  if (!display || !*display) {
    result.error = ENXIO;
    return result;
  }
  if (text.size() > kMaxText) {
    result.step = ClipboardStep::kSetData;
    result.error = E2BIG;
    return result;
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    result.step = ClipboardStep::kSetData;
    result.error = static_cast<uint32_t>(errno);
    return result;
  }
  pid_t pid = SpawnOwner(sv[1]);
  const int spawn_error = errno;
  close(sv[1]);
  if (pid < 0) {
    close(sv[0]);
    result.step = ClipboardStep::kSetData;
    result.error = static_cast<uint32_t>(spawn_error);
    return result;
  }
  const bool sent = WriteAll(sv[0], text.data(), text.size());
  shutdown(sv[0], SHUT_WR);
  Status status{};
  const bool answered = sent && ReadStatus(sv[0], &status);
  close(sv[0]);
  if (!answered)
    kill(pid, SIGKILL);  // only the starter: a served selection lives in its child
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
  if (!answered) {
    result.step = ClipboardStep::kSetData;
    result.error = ETIMEDOUT;
    return result;
  }
  result.ok = status.ok != 0;
  result.step = static_cast<ClipboardStep>(status.step);
  result.error = static_cast<uint32_t>(status.error);
  return result;
}

}  // namespace platform
