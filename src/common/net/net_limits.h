#pragma once
// Bounds of every request of both families: how long each step may take and how much of an
// answer is kept. A server that never answers, trickles, or sends without end fails in bounded
// time and memory instead of holding the installer.
#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace net {

// API answers are held in memory; none of ours comes near this.
inline constexpr size_t kMaxAnswerBytes = 8u << 20;
// A download slower than this many bytes per second for a whole stall period has stalled.
inline constexpr long kDownloadLowSpeedBytes = 1024;

struct TimeLimits {
  std::chrono::milliseconds connect{60000};  // name lookup, TCP connect and TLS handshake
  std::chrono::milliseconds stall{30000};    // no (or too little) progress for this long
  std::chrono::milliseconds answer{120000};  // a whole request whose answer is held in memory
};

// The limits in force. NIMBREL_NET_TIME_LIMIT_MS (milliseconds) caps each of them, so that tests
// can watch a hostile server fail a run in seconds through the real mechanism.
TimeLimits GetTimeLimits();
// Caps a limit in milliseconds (0: none) by the test cap, if any.
long CapMs(long ms);

// What a caller allows a download to be.
struct DownloadLimits {
  uint64_t max_bytes = 0;   // 0: no limit
  bool https_only = false;  // refuse any other scheme, redirects included
};

// A deadline for every request the calling thread makes while the scope lives: a caller that
// retries bounds all its attempts together, not only each one. Scopes nest (the earlier deadline
// holds).
class ScopedRequestDeadline {
 public:
  explicit ScopedRequestDeadline(std::chrono::steady_clock::time_point deadline);
  ~ScopedRequestDeadline();
  ScopedRequestDeadline(const ScopedRequestDeadline&) = delete;
  ScopedRequestDeadline& operator=(const ScopedRequestDeadline&) = delete;

 private:
  std::chrono::steady_clock::time_point previous_;
};

// A whole-exchange limit in milliseconds (0: none) bounded by the thread's deadline, if any; a
// deadline already passed leaves 1 ms, so the request fails at once as a time-out.
long BoundByDeadline(long whole_exchange_ms);

// libcurl options of the limits: connect (with the threaded name lookup), stall, and the whole
// exchange when `whole_exchange_ms` is not 0 or the thread has a deadline.
void ApplyTimeLimits(CURL* curl, long low_speed_bytes, long whole_exchange_ms);

}  // namespace net
