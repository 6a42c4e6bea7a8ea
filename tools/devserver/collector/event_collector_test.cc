/*
 * Checks DecodeUploadFrame directly and a live EventCollector over loopback TCP, using the
 * reporting SDK's own encoder and uploader as the client. Session key, encoding and framing come
 * from the SDK, so a change to the wire format on one side alone makes these tests fail. The
 * fixture starts a collector on a free port; a test then uploads a frame and compares the decoded
 * answer with what reached events.jsonl. Behaviour is steered by writing collector.json under the
 * same root before the upload it should affect.
 */
#include "tools/devserver/collector/event_collector.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <fstream>
#include <sstream>

#include "pharox_sdk/src/report/report_crypto.h"
#include "pharox_sdk/src/report/report_package.h"
#include "pharox_sdk/src/report/uploader.h"
#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace devserver {
namespace {

using testing_support::ReadFileText;

// Reads back one JSON object per line. If the collector has stored nothing and the file is
// missing, the stream fails to open and the result is an empty vector.
std::vector<nlohmann::json> Events(const std::filesystem::path& root) {
  std::vector<nlohmann::json> events;
  std::ifstream in(root / "events.jsonl");
  for (std::string line; std::getline(in, line);)
    events.push_back(nlohmann::json::parse(line));
  return events;
}

// Generates a fresh RSA key that does not match the development public key, so a well-formed frame
// fails to decode with it.
std::string OtherPrivateKeyPem() {
  EVP_PKEY* key = EVP_RSA_gen(1024);
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(out, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // data points into the buffer owned by the BIO, so the text must be copied into pem before
  // BIO_free.
  const long len = BIO_get_mem_data(out, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(out);
  EVP_PKEY_free(key);
  return pem;
}

// A parameter set holding event_time overrides the 1 passed here: the first test sends "99" and
// expects 99 in the decoded event.
std::string Frame(const pharox::SessionKey& session, const pharox::StringMap& params) {
  std::string frame;
  EXPECT_EQ(pharox::EncodeUploadFrame("APPKEY", "click", params, 1, session, &frame),
            pharox::EncodeStatus::kOk);
  return frame;
}

class EventCollectorTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = prefix_.path() / "collector";
    CollectorOptions options;
    options.root = root_;
    collector_ = std::make_unique<EventCollector>(options);
    std::string error;
    ASSERT_TRUE(collector_->Start(&error)) << error;
  }

  // A connection closed without an answer still counts as a successful upload here, with an empty
  // response. Tests for dropped frames therefore check empty() and not a failed call.
  std::string Upload(const std::string& frame) {
    pharox::TcpUploader uploader([] { return true; });
    std::string response;
    EXPECT_TRUE(uploader.Upload("127.0.0.1", collector_->port(), frame, &response));
    return response;
  }

  void Control(const nlohmann::json& control) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the next upload can read it.
    std::ofstream(root_ / "collector.json") << control.dump();
  }

  platform::ScopedPrefixForTesting prefix_;
  std::filesystem::path root_;
  std::unique_ptr<EventCollector> collector_;
};

TEST_F(EventCollectorTest, DecodesWithTheDevelopmentKeyPair) {
  const auto& session = pharox::ProcessSessionKey();
  const std::string pem = ReadFileText(DevCollectorKeyPath());
  std::string error;
  auto upload =
      DecodeUploadFrame(Frame(session, {{"q", "a=b&c"}, {"event_time", "99"}}), pem, &error);
  ASSERT_TRUE(upload) << error;
  EXPECT_EQ(upload->session_key, session.key);
  ASSERT_EQ(upload->events.size(), 1u);
  EXPECT_EQ(upload->events[0].app_key, "APPKEY");
  EXPECT_EQ(upload->events[0].event_code, "click");
  EXPECT_EQ(upload->events[0].event_time, 99);
  // Params keep the escaped form: '=' arrives as %3D and '&' as %26.
  EXPECT_EQ(upload->events[0].params.at("q"), "a%3Db%26c");
}

TEST_F(EventCollectorTest, RejectsBrokenFrames) {
  const auto& session = pharox::ProcessSessionKey();
  const std::string pem = ReadFileText(DevCollectorKeyPath());
  const std::string good = Frame(session, {{"k", "v"}});
  std::string wrong_trailer = good;
  wrong_trailer.back() = 'x';
  std::string flipped = good;
  // XOR with a nonzero value is certain to change the byte, whatever the encryption produced.
  flipped[flipped.size() - 10] ^= 0x55;  // inside the encrypted body
  const std::pair<std::string, std::string> cases[] = {
      {"", pem},      {good.substr(0, good.size() - 1), pem}, {wrong_trailer, pem},
      {flipped, pem}, {good, OtherPrivateKeyPem()},
  };
  for (const auto& [frame, key] : cases) {
    std::string error;
    EXPECT_FALSE(DecodeUploadFrame(frame, key, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(EventCollectorTest, StoresAcceptedEventsAndAnswers) {
  const auto& session = pharox::ProcessSessionKey();
  const std::string response = Upload(Frame(session, {{"k", "v"}}));
  // The answer is decoded with the client's own session key, so a 0 also shows that the collector
  // unwrapped that key correctly.
  EXPECT_EQ(pharox::DecodeResponseResult(response, session.key), 0);
  auto events = Events(root_);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["event_code"], "click");
  EXPECT_EQ(events[0]["params"]["k"], "v");
}

TEST_F(EventCollectorTest, ControlFileRejectsForAFewConnections) {
  const auto& session = pharox::ProcessSessionKey();
  Control({{"result", -1}, {"times", 2}});
  EXPECT_EQ(pharox::DecodeResponseResult(Upload(Frame(session, {})), session.key), -1);
  EXPECT_EQ(pharox::DecodeResponseResult(Upload(Frame(session, {})), session.key), -1);
  // "times": 2 is used up by the two uploads above, so the third is accepted and becomes the
  // single stored event.
  EXPECT_EQ(pharox::DecodeResponseResult(Upload(Frame(session, {})), session.key), 0);
  EXPECT_EQ(Events(root_).size(), 1u);  // rejected uploads are not stored
}

TEST_F(EventCollectorTest, CloseModeSendsNothing) {
  Control({{"mode", "close"}});
  EXPECT_TRUE(Upload(Frame(pharox::ProcessSessionKey(), {})).empty());
  // Closing suppresses the answer but not the storing: with no "result" given, the event is still
  // accepted and written.
  EXPECT_EQ(Events(root_).size(), 1u);
}

TEST_F(EventCollectorTest, GarbageIsDroppedWithoutAnswer) {
  EXPECT_TRUE(Upload("hello, collector").empty());
  EXPECT_EQ(collector_->bad_frames(), 1);
  EXPECT_TRUE(Events(root_).empty());
}

TEST_F(EventCollectorTest, DeploymentKeysMatchThePrivateKey) {
  const nlohmann::json keys = collector_->DeploymentKeys("127.0.0.1");
  EXPECT_EQ(keys["event_port"], collector_->port());
  const pharox::SessionKey fallback{keys["fallback_session_key"],
                                    keys["fallback_wrapped_session_key"]};
  EXPECT_EQ(fallback.wrapped.size(), 172u);
  const std::string pem = ReadFileText(DevCollectorKeyPath());
  // Both the ready-made fallback pair and a session key newly wrapped with the published PEM must
  // unwrap with the same private key.
  for (const auto& session :
       {fallback,
        pharox::MakeSessionKey(keys["collector_public_key_pem"].get<std::string>(), fallback)}) {
    std::string error;
    auto upload = DecodeUploadFrame(Frame(session, {}), pem, &error);
    ASSERT_TRUE(upload) << error;
    EXPECT_EQ(upload->session_key, session.key);
  }
}

}  // namespace
}  // namespace devserver
