#pragma once
// Sends one upload package to the collection server and returns its answer.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pharox {

class Uploader {
 public:
  virtual ~Uploader() = default;
  // True when the package was sent and the server closed the connection; `response` holds what
  // the server sent back (possibly nothing).
  virtual bool Upload(const std::string& host,
                      uint16_t port,
                      const std::string& package,
                      std::string* response) = 0;
};

// Resolves a host name to an IPv4 address (network byte order); nullopt when it has none.
using Ipv4Resolver = std::function<std::optional<uint32_t>(const std::string& host)>;

// The largest answer a server can send: a frame's length field has 16 bits.
inline constexpr size_t kMaxResponseBytes = 65535;

// Limits of one TCP upload.
struct TcpUploadLimits {
  std::chrono::milliseconds connect_running{3000};
  std::chrono::milliseconds receive_running{3000};
  std::chrono::milliseconds connect_stopping{500};
  std::chrono::milliseconds receive_stopping{500};
};
inline constexpr TcpUploadLimits kTcpUploadLimits{};

// One TCP connection per package. Every step has an overall limit, long while the transport runs
// and short while it stops: the name lookup and the connect share the connect wait, sending and
// reading the answer share the receive limit. When the transport stops during an upload, what is
// left of each limit shrinks to the short one, so that stopping never waits long for a slow or
// hostile server. An answer larger than any valid frame fails the upload.
class TcpUploader : public Uploader {
 public:
  // A null resolver uses the system's; its lookups run on a thread that is abandoned when the
  // connect wait passes.
  explicit TcpUploader(std::function<bool()> transport_running, Ipv4Resolver resolver = nullptr);
  bool Upload(const std::string& host,
              uint16_t port,
              const std::string& package,
              std::string* response) override;

 private:
  std::function<bool()> transport_running_;
  Ipv4Resolver resolver_;
};

// Selected by any transport type other than TCP; there is no HTTP collector, so it always fails.
class HttpUploader : public Uploader {
 public:
  bool Upload(const std::string&, uint16_t, const std::string&, std::string*) override {
    return false;
  }
};

std::shared_ptr<Uploader> MakeUploader(int32_t transport_type,
                                       std::function<bool()> transport_running);

}  // namespace pharox
