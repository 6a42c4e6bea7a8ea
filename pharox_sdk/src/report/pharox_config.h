#pragma once
// Configuration of the reporting SDK, passed to PharoxClient::InitSDK and copied there.
#include <cstdint>
#include <string>

namespace Pharox {
// Carried by every request; stored requests with higher values are loaded first.
enum RequestPriority : int32_t {
  kPriorityNormal = 0,
};
}  // namespace Pharox

namespace pharox {

// transport_type value that selects the TCP uploader.
constexpr int32_t kTransportTcp = 1;

struct PharoxConfig {
  std::string app_key;
  int32_t transport_type = kTransportTcp;
  // Copied and never read.
  std::string reserved_text1;
  std::string reserved_text2;
  std::string reserved_text3;
  bool debug = false;
  // Windows path of the event store's folder (UTF-8); empty selects the default folder.
  std::string db_path;
  int32_t enable_storage = 1;
  int32_t stop_wait_ms = 1000;
};

}  // namespace pharox
