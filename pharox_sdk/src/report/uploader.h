#pragma once
// Sends one upload package to the collection server and returns its answer.
#include <cstdint>
#include <functional>
#include <memory>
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

// One TCP connection per package. Time-outs are long while the transport runs and short while it
// stops, so that stopping never waits long for a slow server.
class TcpUploader : public Uploader {
 public:
  explicit TcpUploader(std::function<bool()> transport_running)
      : transport_running_(std::move(transport_running)) {}
  bool Upload(const std::string& host,
              uint16_t port,
              const std::string& package,
              std::string* response) override;

 private:
  std::function<bool()> transport_running_;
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
