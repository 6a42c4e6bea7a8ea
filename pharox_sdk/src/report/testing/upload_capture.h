#pragma once
// An uploader for client tests: keeps every frame it is given, answers with nothing (accepted),
// and decodes frames back into event code and parameters with the session key.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "pharox_sdk/src/report/report_crypto.h"
#include "pharox_sdk/src/report/struct_codec.h"
#include "pharox_sdk/src/report/uploader.h"

namespace pharox {

struct DecodedEvent {
  std::string app_key;
  std::string event_code;
  StringMap params;  // as sent, values escaped
};

// Frame -> event, undoing the frame, AES, gzip and the structure encoding.
std::optional<DecodedEvent> DecodeUploadFrameForTesting(const std::string& frame,
                                                        const SessionKey& session);

class UploadCapture : public Uploader {
 public:
  bool Upload(const std::string& host,
              uint16_t port,
              const std::string& package,
              std::string* response) override;
  // Waits until `count` frames have arrived (or `timeout_ms` passed) and returns them all.
  std::vector<std::string> WaitForFrames(size_t count, int timeout_ms = 5000);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> frames_;
};

}  // namespace pharox
