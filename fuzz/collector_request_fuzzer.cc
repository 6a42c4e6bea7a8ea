// The event collector's decoder of an upload frame (RSA session key, then the encrypted package).
#include <fstream>
#include <sstream>

#include "fuzz/fuzz_target.h"
#include "tools/devserver/collector/event_collector.h"

FUZZ_TARGET(collector_request) {
  static const std::string key = [] {
    std::ifstream in(devserver::DevCollectorKeyPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }();
  std::string error;
  (void)devserver::DecodeUploadFrame(fuzz::AsText(data, size), key, &error);
  return 0;
}
