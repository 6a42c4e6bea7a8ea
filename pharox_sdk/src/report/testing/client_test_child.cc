// Child process of the client tests: each run is a fresh process, as a real program start is.
//   device_id            prints the device id
//   report N             reports N events and prints each uploaded event as one JSON line
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "pharox_sdk/src/report/pharox_client.h"
#include "pharox_sdk/src/report/testing/upload_capture.h"
#include "pharox_sdk/src/report/transport_mgr.h"

namespace {

const pharox::SessionKey kSession{"0123456789ABCDEF", "wrapped"};

int ReportEvents(int count) {
  auto capture = std::make_shared<pharox::UploadCapture>();
  pharox::TransportOptions options;
  options.uploader = capture;
  options.session = kSession;
  pharox::TransportMgr transport(options);
  pharox::PharoxClient::SetTransportForTesting(&transport);
  pharox::PharoxConfig config;
  config.app_key = "CHILDKEY00000001";
  config.enable_storage = 0;
  pharox::PharoxClient::InitSDK(config);
  for (int i = 0; i < count; ++i) {
    pharox::PharoxClient::Report("child_event", {{"n", std::to_string(i)}});
  }
  const auto frames = capture->WaitForFrames(static_cast<size_t>(count));
  pharox::PharoxClient::UninitSDK();
  pharox::PharoxClient::SetTransportForTesting(nullptr);
  for (const std::string& frame : frames) {
    auto event = pharox::DecodeUploadFrameForTesting(frame, kSession);
    if (!event)
      return 3;
    nlohmann::json line = {{"code", event->event_code}, {"params", event->params}};
    std::cout << line.dump() << "\n";
  }
  return frames.size() == static_cast<size_t>(count) ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2)
    return 2;
  const std::string mode = argv[1];
  if (mode == "device_id") {
    std::cout << pharox::PharoxClient::PharoxDeviceId() << "\n";
    return 0;
  }
  if (mode == "report" && argc >= 3)
    return ReportEvents(std::atoi(argv[2]));
  return 2;
}
