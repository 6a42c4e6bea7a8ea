#include <gtest/gtest.h>

#include "pharox_sdk/src/report/testing/loopback_server.h"
#include "pharox_sdk/src/report/uploader.h"

namespace pharox {
namespace {

TEST(TcpUploaderTest, SendsEverythingAndReadsTheAnswerUntilClose) {
  std::string seen;
  LoopbackServer server([&](const std::string& received) {
    seen = received;
    return std::string(1500, 'r');  // more than one receive chunk
  });
  TcpUploader uploader([] { return true; });
  const std::string package(100000, 'p');
  std::string response;
  ASSERT_TRUE(uploader.Upload("127.0.0.1", server.port(), package, &response));
  EXPECT_EQ(response, std::string(1500, 'r'));
  EXPECT_EQ(seen, package);
}

TEST(TcpUploaderTest, CloseWithoutDataIsASuccessWithAnEmptyAnswer) {
  LoopbackServer server([](const std::string&) { return std::string(); });
  TcpUploader uploader([] { return false; });
  std::string response;
  EXPECT_TRUE(uploader.Upload("localhost", server.port(), "x", &response));
  EXPECT_TRUE(response.empty());
}

TEST(TcpUploaderTest, UnreachableServerFails) {
  uint16_t port;
  {
    LoopbackServer closed([](const std::string&) { return std::string(); });
    port = closed.port();
  }
  TcpUploader uploader([] { return true; });
  std::string response;
  EXPECT_FALSE(uploader.Upload("127.0.0.1", port, "x", &response));
  EXPECT_FALSE(uploader.Upload("no-such-host.invalid", port, "x", &response));
  HttpUploader http;
  EXPECT_FALSE(http.Upload("127.0.0.1", port, "x", &response));
}

}  // namespace
}  // namespace pharox
