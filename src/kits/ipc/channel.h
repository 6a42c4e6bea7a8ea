#pragma once
// Named message channels between the processes of one prefix.
//
// A channel is a name inside a scope: the global scope is shared by every user of the prefix, the
// local scope is private to one user. Every receiver binds its own Unix datagram socket file in
// the prefix's objects folder: <prefix>/objects/global/ipc (sticky, like /tmp; sockets 0666) or
// <prefix>/objects/session-<uid>/ipc (0700), named "<hash>-<pid>-<n>" with the hash taken over
// the prefix, the scope and the channel name. A sender delivers each message to every live
// receiver of the channel that belongs to one of the prefix's users (itself, root or the owner of
// the prefix); sockets of anyone else are passed over. Receivers drop datagrams whose sender is
// neither their own user nor root.
//
// On Windows (channel_win.cc) every receiver takes one of kMaxReceivers numbered slots of the
// channel: a named shared-memory ring with a named mutex and two named events ("data", "room") in
// the Global\ or Local\ namespace. Named objects never leave the machine, Local\ ones not even
// the session; they keep their creator's default DACL, so only that user (and SYSTEM and, for an
// elevated creator, administrators) can open them. A sender writes into every live slot's ring.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ipckit {

enum class Scope { kLocal, kGlobal };
enum class Mode { kSender, kReceiver };

// Largest text (without its NUL) a channel carries.
inline constexpr size_t kMaxMessageSize = 256 * 1024;
// How long one Send may wait in all for room in the queues of full receivers (shared by all of
// them, so no number of stalled receivers can hold a sender longer).
inline constexpr std::chrono::milliseconds kSendTimeout{500};

class Channel {
 public:
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // nullptr when the socket cannot be made (a receiver: cannot be bound).
  static std::unique_ptr<Channel> Connect(std::string_view name, Mode mode, Scope scope);

  // Sends the text followed by one NUL to every receiver of the channel. True when at least one
  // receiver took it. Texts longer than kMaxMessageSize are refused.
  bool Send(std::string_view text);

  // Receiver only: the next accepted message (its text up to the first NUL), or nullopt when the
  // timeout passes or Interrupt was called.
  std::optional<std::string> Receive(std::chrono::milliseconds timeout);

  // Wakes a waiting Receive; every later Receive returns nullopt at once. Any thread.
  void Interrupt();

  // Number of datagrams dropped because of their sender's uid (receiver only; always 0 on
  // Windows, where the objects' DACL decides who may write).
  size_t rejected_count() const { return rejected_.load(); }

  const std::string& name() const { return name_; }
  Scope scope() const { return scope_; }
  Mode mode() const { return mode_; }

#ifdef _WIN32
  // Receivers a channel can have at once on Windows (one slot each).
  static constexpr int kMaxReceivers = 32;
  // The name of one slot's shared memory ("Global\nimbrel-ipc-<hash>-<slot>"); its mutex and
  // events add "-lock", "-data" and "-room". For tests and diagnostics.
  static std::wstring SlotName(std::string_view name, Scope scope, int slot);
#else
  // The file name prefix shared by all receiver sockets of a channel, and the folder that holds
  // them, for tests and diagnostics.
  static std::string SocketStem(std::string_view name, Scope scope);
  static std::string SocketFolder(Scope scope);
#endif

 private:
  Channel(std::string name, Mode mode, Scope scope)
      : name_(std::move(name)), mode_(mode), scope_(scope) {}
#ifdef _WIN32
  struct Slot;
  bool Bind();
  std::optional<std::string> ReadOne();

  std::string name_;
  Mode mode_;
  Scope scope_;
  // The receiver's own slot (HANDLEs as void*, so this header needs no <windows.h>).
  void* mapping_ = nullptr;
  void* lock_ = nullptr;
  void* data_event_ = nullptr;
  void* room_event_ = nullptr;
  void* wake_event_ = nullptr;
  unsigned char* view_ = nullptr;
  std::atomic<size_t> rejected_{0};
  std::atomic<bool> interrupted_{false};
#else
  bool Bind();
  std::vector<std::string> LiveReceivers(int dir_fd) const;
  std::optional<std::string> ReadOne();

  std::string name_;
  Mode mode_;
  Scope scope_;
  std::string stem_;
  std::string folder_;
  std::string bound_;  // the receiver's socket file, removed when it closes
  int fd_ = -1;
  int wake_fd_ = -1;
  std::atomic<size_t> rejected_{0};
  std::atomic<bool> interrupted_{false};
  std::string buffer_;  // receive buffer, used by the receiving thread only
#endif
};

}  // namespace ipckit
