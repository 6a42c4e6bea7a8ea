/*
 * Tests the parser on literal JSON first and then the way a file is found through
 * NIMBREL_DEPLOYMENT. As the loaded record is cached for the whole process, the file tests must
 * reload after each change of the variable, and once more at the end so that later tests do not
 * see their values.
 */
#include "src/common/base/deployment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>

#include "src/platform/prefix.h"
#include "src/testing/test_support.h"

namespace base {
namespace {

TEST(DeploymentTest, FileValuesOverrideDefaultsAndUnknownKeysAreIgnored) {
  Deployment d;
  // The values differ from the defaults and from each other, so a key stored in the wrong field
  // would show. The unknown key holds an array to prove that its type does not matter.
  ASSERT_TRUE(ParseDeploymentForTesting(R"({
    "api_host": "https://127.0.0.1:4443", "test_api_host": "https://127.0.0.1:4444",
    "log_host": "https://l", "feedback_host": "https://f", "event_host": "127.0.0.1",
    "event_port": 9000, "collector_public_key_pem": "PEM", "publisher_public_key_pem": "PUB",
    "fallback_session_key": "k", "fallback_wrapped_session_key": "w",
    "user_agreement_url": "https://a", "privacy_policy_url": "https://p",
    "default_feedback_group_number": "123456789", "default_feedback_group_link": "https://g",
    "app_key": "A", "debug_app_key": "D", "ca_bundle": "/tmp/ca.pem",
    "no_such_key": [1, 2, 3]})",
                                        &d));
  EXPECT_EQ(d.api_host, "https://127.0.0.1:4443");
  EXPECT_EQ(d.test_api_host, "https://127.0.0.1:4444");
  EXPECT_EQ(d.log_host, "https://l");
  EXPECT_EQ(d.feedback_host, "https://f");
  EXPECT_EQ(d.event_host, "127.0.0.1");
  EXPECT_EQ(d.event_port, 9000);
  EXPECT_EQ(d.collector_public_key_pem, "PEM");
  EXPECT_EQ(d.publisher_public_key_pem, "PUB");
  EXPECT_EQ(d.fallback_session_key, "k");
  EXPECT_EQ(d.fallback_wrapped_session_key, "w");
  EXPECT_EQ(d.user_agreement_url, "https://a");
  EXPECT_EQ(d.privacy_policy_url, "https://p");
  EXPECT_EQ(d.default_feedback_group_number, "123456789");
  EXPECT_EQ(d.default_feedback_group_link, "https://g");
  EXPECT_EQ(d.app_key, "A");
  EXPECT_EQ(d.debug_app_key, "D");
  EXPECT_EQ(d.ca_bundle, "/tmp/ca.pem");
}

TEST(DeploymentTest, PartialFileKeepsTheOtherDefaults) {
  Deployment d;
  ASSERT_TRUE(ParseDeploymentForTesting(R"({"api_host": "https://x"})", &d));
  // Compared with a fresh record and not with literals, so the test still holds when a default
  // changes.
  Deployment defaults;
  EXPECT_EQ(d.api_host, "https://x");
  EXPECT_EQ(d.log_host, defaults.log_host);
  EXPECT_EQ(d.event_port, defaults.event_port);
  EXPECT_TRUE(d.ca_bundle.empty());
}

TEST(DeploymentTest, MalformedFileKeepsEveryDefault) {
  // Covers text that is no JSON, JSON that is no object, wrong types and ports out of range.
  // Without the range check 70000 would wrap to 4464.
  const char* cases[] = {
      "not json",
      "[1, 2]",
      R"({"api_host": 5})",
      R"({"api_host": "https://x", "event_port": "8081"})",  // a good key before a bad one
      R"({"api_host": "https://x", "event_port": 70000})",   // no such port
      R"({"event_port": -1})",
      "",
  };
  for (const char* text : cases) {
    // A new record for each case keeps one case from hiding what another changed.
    Deployment d;
    EXPECT_FALSE(ParseDeploymentForTesting(text, &d)) << text;
    EXPECT_EQ(d.api_host, Deployment().api_host) << text;
    EXPECT_EQ(d.event_port, Deployment().event_port) << text;
  }
}

class DeploymentFileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The variable has to go before the reload, or the reload would read the test's file again.
    env_.reset();
    ReloadDeploymentForTesting();
  }
  void Load(const std::string& text) {
    auto file = prefix_.path() / "deployment.json";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // Name reloads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    Name(file);
  }
  void Name(const std::filesystem::path& file) {
    // Assignment alone would build the new guard before destroying the old one, and the old one's
    // clean-up would then come last.
    env_.reset();
    env_ = std::make_unique<testing_support::ScopedEnvVar>("NIMBREL_DEPLOYMENT",
                                                           file.string().c_str());
    ReloadDeploymentForTesting();
  }
  // Declared before env_ and so destroyed after it.
  platform::ScopedPrefixForTesting prefix_;
  std::unique_ptr<testing_support::ScopedEnvVar> env_;
};

TEST_F(DeploymentFileTest, FileNamedByTheEnvironmentIsLoaded) {
  Load(R"({"log_host": "https://127.0.0.1:9", "ca_bundle": "/srv/ca.pem"})");
  EXPECT_EQ(GetDeployment().log_host, "https://127.0.0.1:9");
  EXPECT_EQ(GetDeployment().ca_bundle, "/srv/ca.pem");
  // A key that the file leaves out keeps its default on this path as well.
  EXPECT_EQ(GetDeployment().api_host, Deployment().api_host);
}

TEST_F(DeploymentFileTest, MalformedOrMissingFileGivesTheDefaults) {
  // The text breaks off after a good pair, and that pair must not be used.
  Load(R"({"log_host": "https://127.0.0.1:9",)");
  EXPECT_EQ(GetDeployment().log_host, Deployment().log_host);
  // This file is never written, so the load ends at opening it and the parser is not reached.
  Name(prefix_.path() / "absent.json");
  EXPECT_EQ(GetDeployment().log_host, Deployment().log_host);
}

}  // namespace
}  // namespace base
