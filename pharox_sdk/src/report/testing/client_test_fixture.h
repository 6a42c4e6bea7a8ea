#pragma once
// The client tests' fixture: a fresh client per test whose transport uploads into a capture, and
// the helpers the test files share.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pharox_sdk/src/report/pharox_client.h"
#include "pharox_sdk/src/report/testing/upload_capture.h"
#include "pharox_sdk/src/report/transport_mgr.h"
#include "src/platform/paths.h"
#include "src/platform/prefix.h"

namespace pharox::testing_client {

inline const SessionKey kSession{"0123456789ABCDEF", "wrapped"};
inline constexpr char kAppKey[] = "TESTKEY000000001";

class ClientPeer : public PharoxClient {
 public:
  using PharoxClient::PrepareParams;
};

inline std::wstring RoamingFile(const std::wstring& relative) {
  return platform::JoinWindowsPath(
      platform::GetKnownFolderPath(platform::KnownFolder::kRoamingAppData), relative);
}

class PharoxClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PharoxClient::ResetForTesting();
    TransportOptions options;
    options.uploader = capture_;
    options.session = kSession;
    transport_ = std::make_unique<TransportMgr>(options);
    PharoxClient::SetTransportForTesting(transport_.get());
  }
  void TearDown() override {
    PharoxClient::UninitSDK();
    PharoxClient::SetTransportForTesting(nullptr);
    transport_.reset();
    PharoxClient::ResetForTesting();
  }
  void Init(bool debug = false) {
    PharoxConfig config;
    config.app_key = kAppKey;
    config.debug = debug;
    config.enable_storage = 0;
    PharoxClient::InitSDK(config);
  }
  // Reports and returns what went out on the wire.
  std::vector<DecodedEvent> ReportAndCapture(const std::vector<ParamMap>& events) {
    for (const ParamMap& params : events)
      PharoxClient::Report("test_event", params);
    std::vector<DecodedEvent> decoded;
    for (const std::string& frame : capture_->WaitForFrames(events.size())) {
      auto event = DecodeUploadFrameForTesting(frame, kSession);
      EXPECT_TRUE(event.has_value());
      if (event)
        decoded.push_back(*event);
    }
    return decoded;
  }

  platform::ScopedPrefixForTesting prefix_;
  std::shared_ptr<UploadCapture> capture_ = std::make_shared<UploadCapture>();
  std::unique_ptr<TransportMgr> transport_;
};

// The client tests' child program, built beside the test program; a path for the command shell.
inline std::string ChildProgram() {
  return (platform::GetModuleHostPath().parent_path() / PHAROX_CLIENT_TEST_CHILD_NAME).string();
}

}  // namespace pharox::testing_client
