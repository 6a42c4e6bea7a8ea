// Channels on the Win32 API: each receiver owns one numbered slot of the channel, a ring of
// length-prefixed messages in named shared memory, guarded by a named mutex, with an auto-reset
// "data" event (something was written) and a manual-reset "room" event (something was read).
// Claiming a slot is creating its shared memory: the name is taken exactly while some process has
// it open, so a receiver that is killed frees its slot with its last handle and no sender ever
// needs to clean up after it.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "src/kits/ipc/channel.h"

namespace ipckit {

namespace {

// Bumped whenever the ring layout changes, so old and new builds never read each other's rings.
constexpr uint32_t kMagic = 0x4e495031;  // "NIP1"
// Room for four of the largest messages with their frames.
constexpr uint32_t kCapacity = static_cast<uint32_t>(4 * kMaxMessageSize + 64 * 1024);
constexpr uint32_t kFrameHeader = sizeof(uint32_t);
// A sender never waits longer than this on one object before it looks at its budget again.
constexpr DWORD kPollSlice = 50;

struct RingHeader {
  uint32_t magic;
  uint32_t capacity;
  uint64_t head;  // bytes ever read
  uint64_t tail;  // bytes ever written
  uint32_t closed;
  uint32_t reserved;
};
constexpr size_t kMappingSize = sizeof(RingHeader) + kCapacity;

uint64_t Fnv1a64(std::string_view data, uint64_t hash = 0xcbf29ce484222325ULL) {
  for (unsigned char c : data) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

std::wstring Hex64(uint64_t v) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring out(16, L'0');
  for (int i = 15; i >= 0; --i, v >>= 4)
    out[i] = kDigits[v & 0xf];
  return out;
}

DWORD Millis(std::chrono::milliseconds d) {
  if (d.count() <= 0)
    return 0;
  return d.count() >= INFINITE - 1 ? INFINITE - 1 : static_cast<DWORD>(d.count());
}

std::chrono::milliseconds Left(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                               std::chrono::steady_clock::now());
}

void CloseIf(void*& handle) {
  if (handle)
    CloseHandle(handle);
  handle = nullptr;
}

RingHeader* HeaderOf(unsigned char* view) {
  return reinterpret_cast<RingHeader*>(view);
}

// Copies into and out of the ring at a byte position that may wrap.
void RingWrite(unsigned char* view, uint64_t pos, const void* data, size_t size) {
  unsigned char* ring = view + sizeof(RingHeader);
  const size_t at = static_cast<size_t>(pos % kCapacity);
  const size_t first = std::min(size, kCapacity - at);
  std::memcpy(ring + at, data, first);
  std::memcpy(ring, static_cast<const unsigned char*>(data) + first, size - first);
}

void RingRead(const unsigned char* view, uint64_t pos, void* data, size_t size) {
  const unsigned char* ring = view + sizeof(RingHeader);
  const size_t at = static_cast<size_t>(pos % kCapacity);
  const size_t first = std::min(size, kCapacity - at);
  std::memcpy(data, ring + at, first);
  std::memcpy(static_cast<unsigned char*>(data) + first, ring, size - first);
}

// Takes the slot's mutex within the timeout. A mutex abandoned by a process that died holding it
// is taken as well: the ring's positions only move after a complete copy, so it is consistent.
bool Lock(void* mutex, DWORD timeout) {
  const DWORD rc = WaitForSingleObject(mutex, timeout);
  return rc == WAIT_OBJECT_0 || rc == WAIT_ABANDONED;
}

}  // namespace

// A sender's view of one receiver's slot.
struct Channel::Slot {
  HANDLE mapping = nullptr;
  HANDLE lock = nullptr;
  HANDLE data = nullptr;
  HANDLE room = nullptr;
  unsigned char* view = nullptr;

  Slot() = default;
  Slot(Slot&& o) noexcept
      : mapping(o.mapping), lock(o.lock), data(o.data), room(o.room), view(o.view) {
    o.mapping = o.lock = o.data = o.room = nullptr;
    o.view = nullptr;
  }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot() {
    if (view)
      UnmapViewOfFile(view);
    CloseIf(mapping);
    CloseIf(lock);
    CloseIf(data);
    CloseIf(room);
  }

  // Opens the slot when a receiver holds it and has finished making its objects.
  bool Open(const std::wstring& name) {
    mapping = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
    if (!mapping)
      return false;
    lock = OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, (name + L"-lock").c_str());
    data = OpenEventW(EVENT_MODIFY_STATE, FALSE, (name + L"-data").c_str());
    room = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, (name + L"-room").c_str());
    if (!lock || !data || !room)
      return false;
    view = static_cast<unsigned char*>(
        MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kMappingSize));
    return view != nullptr;
  }

  enum class Put { kWritten, kFull, kGone };

  Put TryWrite(const std::string& message, DWORD lock_timeout) {
    if (!Lock(lock, lock_timeout))
      return Put::kFull;  // busy: tried again within the send's budget
    RingHeader* h = HeaderOf(view);
    Put result;
    const uint64_t frame = kFrameHeader + message.size();
    if (h->magic != kMagic || h->capacity != kCapacity || h->closed) {
      result = Put::kGone;  // closing, or not made by this build
    } else if (h->tail - h->head > kCapacity || kCapacity - (h->tail - h->head) < frame) {
      // Re-armed under the lock: the receiver sets it after its next read.
      ResetEvent(room);
      result = Put::kFull;
    } else {
      const uint32_t size = static_cast<uint32_t>(message.size());
      RingWrite(view, h->tail, &size, sizeof(size));
      RingWrite(view, h->tail + kFrameHeader, message.data(), message.size());
      h->tail += frame;
      result = Put::kWritten;
    }
    ReleaseMutex(lock);
    if (result == Put::kWritten)
      SetEvent(data);
    return result;
  }
};

std::wstring Channel::SlotName(std::string_view name, Scope scope, int slot) {
  const bool global = scope == Scope::kGlobal;
  std::string key = global ? "global" : "local";
  key.push_back('\0');
  key.append(name);
  // Hashed: channel names may hold backslashes (a response channel starts with a program's
  // path) and be longer than an object name may be. Two differently seeded hashes keep
  // collisions out of reach for any realistic channel count.
  return std::wstring(global ? L"Global\\" : L"Local\\") + L"nimbrel-ipc-" + Hex64(Fnv1a64(key)) +
         Hex64(Fnv1a64(key, 0x84222325cbf29ce4ULL)) + L"-" + std::to_wstring(slot);
}

std::unique_ptr<Channel> Channel::Connect(std::string_view name, Mode mode, Scope scope) {
  std::unique_ptr<Channel> channel(new Channel(std::string(name), mode, scope));
  if (mode == Mode::kReceiver && !channel->Bind())
    return nullptr;
  return channel;
}

Channel::~Channel() {
  if (view_) {
    // Senders that still have the slot open see it closing and pass it over.
    if (Lock(lock_, 1000)) {
      HeaderOf(view_)->closed = 1;
      ReleaseMutex(lock_);
    }
    UnmapViewOfFile(view_);
  }
  CloseIf(mapping_);
  CloseIf(lock_);
  CloseIf(data_event_);
  CloseIf(room_event_);
  CloseIf(wake_event_);
}

bool Channel::Bind() {
  wake_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake_event_)
    return false;
  for (int slot = 0; slot < kMaxReceivers; ++slot) {
    const std::wstring name = SlotName(name_, scope_, slot);
    // The default security descriptor: the creator's user (and SYSTEM; administrators for an
    // elevated creator) may open the objects, nobody else.
    SetLastError(ERROR_SUCCESS);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        static_cast<DWORD>(kMappingSize), name.c_str());
    if (!mapping)
      continue;  // e.g. someone else's object that we may not open
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(mapping);
      continue;  // taken by a live receiver (or still open in a sender)
    }
    mapping_ = mapping;
    // The mutex and events may outlive an earlier owner of the slot in a sender's hands; they
    // are opened then, and the ring's state is set below under the mutex.
    lock_ = CreateMutexW(nullptr, FALSE, (name + L"-lock").c_str());
    data_event_ = CreateEventW(nullptr, FALSE, FALSE, (name + L"-data").c_str());
    room_event_ = CreateEventW(nullptr, TRUE, FALSE, (name + L"-room").c_str());
    view_ = static_cast<unsigned char*>(
        MapViewOfFile(mapping_, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, kMappingSize));
    if (lock_ && data_event_ && room_event_ && view_ && Lock(lock_, 5000)) {
      RingHeader* h = HeaderOf(view_);
      h->capacity = kCapacity;
      h->head = h->tail = 0;
      h->closed = 0;
      h->magic = kMagic;
      ReleaseMutex(lock_);
      ResetEvent(data_event_);
      return true;
    }
    if (view_)
      UnmapViewOfFile(view_);
    view_ = nullptr;
    CloseIf(mapping_);
    CloseIf(lock_);
    CloseIf(data_event_);
    CloseIf(room_event_);
  }
  return false;
}

bool Channel::Send(std::string_view text) {
  if (text.size() > kMaxMessageSize)
    return false;
  std::string message(text);
  message.push_back('\0');
  const auto deadline = std::chrono::steady_clock::now() + kSendTimeout;
  std::vector<Slot> waiting;
  bool any = false;
  for (int i = 0; i < kMaxReceivers; ++i) {
    Slot slot;
    if (!slot.Open(SlotName(name_, scope_, i)))
      continue;
    switch (slot.TryWrite(message, Millis(Left(deadline)))) {
      case Slot::Put::kWritten:
        any = true;
        break;
      case Slot::Put::kFull:
        waiting.push_back(std::move(slot));
        break;
      case Slot::Put::kGone:
        break;
    }
  }
  // Full rings share one budget for the whole send, so no number of stalled receivers can hold
  // a sender longer than kSendTimeout.
  while (!waiting.empty()) {
    const auto left = Left(deadline);
    if (left.count() <= 0)
      break;
    std::vector<HANDLE> rooms;
    for (const Slot& slot : waiting)
      rooms.push_back(slot.room);
    // At most kMaxReceivers (< MAXIMUM_WAIT_OBJECTS) handles.
    WaitForMultipleObjects(static_cast<DWORD>(rooms.size()), rooms.data(), FALSE,
                           std::min(Millis(left), kPollSlice));
    std::vector<Slot> still;
    for (Slot& slot : waiting) {
      switch (slot.TryWrite(message, Millis(Left(deadline)))) {
        case Slot::Put::kWritten:
          any = true;
          break;
        case Slot::Put::kFull:
          still.push_back(std::move(slot));
          break;
        case Slot::Put::kGone:
          break;
      }
    }
    waiting = std::move(still);
  }
  return any;
}

std::optional<std::string> Channel::ReadOne() {
  if (!Lock(lock_, 1000))
    return std::nullopt;
  RingHeader* h = HeaderOf(view_);
  std::optional<std::string> text;
  const uint64_t used = h->tail - h->head;
  if (used >= kFrameHeader && used <= kCapacity) {
    uint32_t size = 0;
    RingRead(view_, h->head, &size, sizeof(size));
    if (size <= kMaxMessageSize + 1 && kFrameHeader + uint64_t{size} <= used) {
      std::string message(size, '\0');
      RingRead(view_, h->head + kFrameHeader, message.data(), size);
      h->head += kFrameHeader + size;
      text = message.substr(0, message.find('\0'));
    } else {
      h->head = h->tail;  // a frame no sender of ours wrote: the ring starts over
    }
  } else if (used != 0) {
    h->head = h->tail;
  }
  ReleaseMutex(lock_);
  if (text)
    SetEvent(room_event_);
  return text;
}

std::optional<std::string> Channel::Receive(std::chrono::milliseconds timeout) {
  if (mode_ != Mode::kReceiver || !view_)
    return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (interrupted_.load())
      return std::nullopt;
    if (auto text = ReadOne())
      return text;
    const auto left = Left(deadline);
    if (left.count() <= 0)
      return std::nullopt;
    HANDLE handles[2] = {wake_event_, data_event_};
    const DWORD rc = WaitForMultipleObjects(2, handles, FALSE, Millis(left));
    if (rc == WAIT_OBJECT_0 || rc == WAIT_FAILED)
      return std::nullopt;
  }
}

void Channel::Interrupt() {
  interrupted_.store(true);
  if (wake_event_)
    SetEvent(wake_event_);
}

}  // namespace ipckit
