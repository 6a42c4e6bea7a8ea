/*
 * Checks the text and address builders on fixed inputs, then both ways of asking for help through
 * a script that stands in for the desktop opener. The base fixture replaces the clipboard writer
 * and the upload starter with recorders, and the derived one adds the script, which appends each
 * address it gets to a file. Openers run on their own, so tests poll that file and compare several
 * addresses without regard to order. Addresses are split back into fields, so each expectation
 * names a single field.
 */
#include "src/nimbrel_install/src/tool/feedback.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "pharox_sdk/src/report/pharox_client.h"
#include "src/common/base/deployment.h"
#include "src/common/base/product_locations.h"
#include "src/common/base/registry_values.h"
#include "src/common/env/system_probes.h"
#include "src/nimbrel_install/src/global_config/global_config.h"
#include "src/platform/prefix.h"
#include "src/platform/system_info.h"
#include "src/testing/test_support.h"

namespace nimbrel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

using Query = std::vector<std::pair<std::string, std::string>>;

// "<base>?k=v&k=v" split at the first "?", then at every "&" and the first "=" of each field.
std::pair<std::string, Query> SplitUrl(const std::string& url) {
  // The address is expected to hold a "?". For "h?a=1&b" the result is base "h" with the fields
  // (a, 1) and (b, empty). Values are not unescaped, matching a builder that writes them as they
  // are.
  size_t q = url.find('?');
  Query query;
  std::string rest = url.substr(q + 1);
  size_t start = 0;
  // The <= lets an empty last field count: with "a=1&" start equals the size once more and adds an
  // empty pair. After the last field start is size + 1, which ends the loop.
  while (start <= rest.size()) {
    size_t end = rest.find('&', start);
    if (end == std::string::npos)
      end = rest.size();
    std::string field = rest.substr(start, end - start);
    // Splitting at the first "=" leaves later ones in the value. Without any, eq is npos and
    // substr takes the whole field as the key.
    size_t eq = field.find('=');
    query.emplace_back(field.substr(0, eq), eq == std::string::npos ? "" : field.substr(eq + 1));
    start = end + 1;
  }
  return {url.substr(0, q), query};
}

// Keeps order and repeats, so comparing with ElementsAre also catches a field that moved or
// appears twice.
std::vector<std::string> Keys(const Query& query) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : query)
    keys.push_back(k);
  return keys;
}

// The first match wins. "<missing>" tells an absent key from one whose value is empty.
std::string Value(const Query& query, const std::string& key) {
  for (const auto& [k, v] : query) {
    if (k == key)
      return v;
  }
  return "<missing>";
}

// Shared setup: copied_ collects each text meant for the clipboard and uploads_ counts the
// diagnosis starts.
class FeedbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::ProductLocations::Instance().ResetForTesting();
    base::ProductLocations::Instance().Init(L"Nimbrel");
    // Neither the desktop's clipboard nor the log service is touched by these tests.
    SetClipboardWriterForTesting([this](const std::string& text) { copied_.push_back(text); });
    // Returns a fixed path without building a package, so expected texts can name it exactly.
    SetDiagnosisStarterForTesting([this] {
      ++uploads_;
      return std::string(kRemotePath);
    });
  }
  void TearDown() override {
    // Both hooks capture this fixture; left in place they would point at a destroyed object when
    // the next caller used them.
    SetClipboardWriterForTesting(nullptr);
    SetDiagnosisStarterForTesting(nullptr);
    base::ProductLocations::Instance().ResetForTesting();
  }

  static constexpr char kRemotePath[] = "nimbrel/diagnosis/2026/12/14/dev/133.7z";
  // Declared before config_ because members are built in this order: the temporary prefix is in
  // place when the config is constructed and outlives it.
  platform::ScopedPrefixForTesting prefix_;
  GlobalConfig config_{std::vector<std::string>{}};
  std::vector<std::string> copied_;
  int uploads_ = 0;
};

TEST_F(FeedbackTest, ErrorText) {
  // A default outcome has code 0 and four zero details.
  EXPECT_EQ(BuildErrorText(RunOutcome()), "code-0-d0-0-d1-0-d2-0-d3-0");
  RunOutcome run = OutcomeOf(kExitSetupFailed);
  run.detail[0] = -1;
  run.detail[1] = 2;
  // detail[2] stays unset and must still print as 0; detail[3] is the largest 32-bit signed value
  // and must print in full.
  run.detail[3] = 2147483647;
  EXPECT_EQ(BuildErrorText(run), "code-3-d0--1-d1-2-d2-0-d3-2147483647");
}

TEST_F(FeedbackTest, UrlFieldsInOrder) {
  const base::Deployment& d = base::GetDeployment();
  FeedbackMachineInfo machine{
      "Intel(R) Core(TM) i7", {"GPU A"}, 15, "5.1.0.0", "5.1.2.3", "10.0.19045"};
  auto [base_url, query] = SplitUrl(BuildFeedbackUrl(machine, "0123456789abcdef", "nimbrel-install",
                                                     "code-0-d0-0-d1-0-d2-0-d3-0", "", "2.0.0.7"));
  // The expected host and product come from the deployment, so the test holds whatever is
  // configured there.
  EXPECT_EQ(base_url, d.feedback_host + "/product/" + d.feedback_product_id);
  EXPECT_THAT(Keys(query), ElementsAre("nickname", "avatar", "openid", "clientInfo",
                                       "clientVersion", "osVersion", "customInfo"));
  EXPECT_EQ(Value(query, "nickname"), "隐士cdef");
  EXPECT_EQ(Value(query, "avatar"),
            "\"" + d.feedback_static_host + "/static/desktop/img/products/def-product-logo.png\"");
  EXPECT_EQ(Value(query, "openid"), "0123456789abcdef");
  EXPECT_EQ(Value(query, "clientInfo"), "Intel(R) Core(TM) i7|GPU A|15");
  EXPECT_EQ(Value(query, "clientVersion"), "2.0.0.7");
  EXPECT_EQ(Value(query, "osVersion"), "windows|10.0.19045");
  EXPECT_EQ(Value(query, "customInfo"),
            "nimbrel-install|code-0-d0-0-d1-0-d2-0-d3-0|null|null|null|0");
}

TEST_F(FeedbackTest, UrlEdgeCases) {
  // Each case varies the inputs and compares the one field named by key; the other fields are
  // covered by the test above.
  struct Case {
    const char* name;
    std::vector<std::string> adapters;
    std::string device_id, source_tag, reference, third, version;
    const char* key;
    std::string expected;
  } cases[] = {
      {"one adapter", {"GPU A"}, "abcdef", "t", "r", "", "v", "clientInfo", "cpu|GPU A|7"},
      {"same adapter twice",
       {"GPU A", "GPU A"},
       "abcdef",
       "t",
       "r",
       "",
       "v",
       "clientInfo",
       "cpu|GPU A|7"},
      {"sorted", {"b", "a", "b"}, "abcdef", "t", "r", "", "v", "clientInfo", "cpu|a;b|7"},
      {"no adapter", {}, "abcdef", "t", "r", "", "v", "clientInfo", "cpu||7"},
      {"empty version", {}, "abcdef", "t", "r", "", "", "clientVersion", "5.0|5.1|Zedmont"},
      {"empty texts are null",
       {},
       "abcdef",
       "",
       "",
       "",
       "v",
       "customInfo",
       "null|null|null|null|null|0"},
      {"third text", {}, "abcdef", "t", "r", "x", "v", "customInfo", "t|r|x|null|null|0"},
      {"short device id", {}, "ab", "t", "r", "", "v", "nickname", "隐士ab"},
      {"no device id", {}, "", "t", "r", "", "v", "nickname", "隐士"},
      // Braces in values are text, not format fields.
      {"braces", {}, "abcdef", "t", "{}{0}", "", "v", "customInfo", "t|{}{0}|null|null|null|0"},
  };
  for (const Case& c : cases) {
    // The CPU, the 7 GiB and the versions are the same for all cases, which is why "cpu|...|7" and
    // "5.0|5.1|Zedmont" recur in the expectations.
    FeedbackMachineInfo machine{"cpu", c.adapters, 7, "5.0", "5.1", "10.0.19045"};
    auto [base_url, query] = SplitUrl(
        BuildFeedbackUrl(machine, c.device_id, c.source_tag, c.reference, c.third, c.version));
    EXPECT_EQ(Value(query, c.key), c.expected) << c.name;
  }
}

// Records what the desktop opener is asked to open, one line each.
class FeedbackOpenTest : public FeedbackTest {
 protected:
  void SetUp() override {
    // GoogleTest calls just the most derived SetUp, so without this call the recorders would not
    // be installed.
    FeedbackTest::SetUp();
    record_ = prefix_.path() / "opened.txt";
    opener_ = prefix_.path() / "opener.sh";
    // Quoting "$1" keeps an address with "&" or spaces in one piece, and >> keeps earlier lines.
    // The unnamed stream closes the script at the end of the statement; a file still open for
    // writing could not be executed.
    std::ofstream(opener_) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record_.string() << "'\n";
    ASSERT_EQ(chmod(opener_.c_str(), 0755), 0);
    // Held in an optional because the path is known here and not at construction; the variable
    // lasts as long as the fixture.
    opener_env_.emplace("NIMBREL_OPENER", opener_.c_str());
  }
  // Lines recorded once `count` have arrived (the opener is not waited for).
  std::vector<std::string> WaitForOpened(size_t count) {
    // Polls up to 500 times with 10 ms between, about 5 s. On timeout it returns what has arrived
    // without failing, so callers must check the result.
    std::vector<std::string> lines;
    for (int i = 0; i < 500; ++i) {
      // The file is read from its start each round; without clearing, earlier lines would be
      // counted again.
      lines.clear();
      std::ifstream in(record_);
      for (std::string line; std::getline(in, line);)
        lines.push_back(line);
      if (lines.size() >= count)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return lines;
  }

  fs::path record_, opener_;
  std::optional<testing_support::ScopedEnvVar> opener_env_;
};

// The group link comes from the server: only a web address reaches the opener. A Windows
// program path would otherwise be started.
TEST_F(FeedbackOpenTest, GroupLinkOpensOnlyWebAddresses) {
  // An executable script placed where the first link below would lead. It writes "ran" to the same
  // record, so starting it would show up as an extra line.
  const fs::path program = prefix_.path() / "drive_c" / "evil.exe";
  fs::create_directories(program.parent_path());
  std::ofstream(program) << "#!/bin/sh\necho ran >> '" << record_.string() << "'\n";
  ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  // Covers a program path, other schemes, an empty link and a web address behind a space; none may
  // add a line to the record.
  for (const char* link : {"C:\\evil.exe", "file:///etc/passwd", "javascript:alert(1)",
                           "nimbrel://app/x", "ftp://group.example/", "", " https://x/"}) {
    JoinSupportGroup(link, false, RunOutcome());
  }
  // The upper-case scheme is accepted, and the address must arrive unchanged, with its case and
  // its "&".
  JoinSupportGroup("HTTPS://group.example/join?a=1&b=2", true, RunOutcome());
  JoinSupportGroup("http://group.example/", false, RunOutcome());
  std::vector<std::string> opened = WaitForOpened(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a stray start would show too
  opened = WaitForOpened(2);
  // Openers are not waited for: either may write first.
  EXPECT_THAT(opened,
              UnorderedElementsAre("HTTPS://group.example/join?a=1&b=2", "http://group.example/"));
}

TEST_F(FeedbackOpenTest, FeedbackPageCarriesThisMachineAndTheCase) {
  base::ProductLocations& loc = base::ProductLocations::Instance();
  // Both versions are written to the registry, so the values expected in clientVersion are known
  // and differ from each other.
  ASSERT_TRUE(
      base::WriteRegText(base::Hive::kLocalMachine, loc.root_key(), L"Version", L"5.2.0.1"));
  ASSERT_TRUE(base::WriteRegText(base::Hive::kLocalMachine,
                                 loc.GetRegistryKey(base::kComponentStore), L"Version",
                                 L"5.2.3.4"));
  // An empty configured version makes the address fall back to the two registry versions.
  config_.version = "";
  OpenFeedbackPage(false, OutcomeOf(static_cast<ExitCode>(5)));
  std::vector<std::string> opened = WaitForOpened(1);
  // Stops the test here when nothing was opened, since opened[0] is read next.
  ASSERT_EQ(opened.size(), 1u);
  auto [base_url, query] = SplitUrl(opened[0]);
  const base::Deployment& d = base::GetDeployment();
  EXPECT_EQ(base_url, d.feedback_host + "/product/" + d.feedback_product_id);
  const std::string& device_id = pharox::PharoxClient::PharoxDeviceId();
  // Must hold before the next line: with 32 characters, substr(28) is exactly the last four.
  ASSERT_EQ(device_id.size(), 32u);
  EXPECT_EQ(Value(query, "nickname"), "隐士" + device_id.substr(28));
  EXPECT_EQ(Value(query, "openid"), device_id);
  EXPECT_EQ(Value(query, "osVersion"), "windows|" + env::GetSystemVersion());
  // Uses the same shift as the collector. Only the end of clientInfo is compared, because the CPU
  // and adapters vary between machines.
  const std::string memory = std::to_string(platform::GetMemoryStatus()->total_phys >> 30);
  const std::string client_info = Value(query, "clientInfo");
  EXPECT_TRUE(client_info.ends_with("|" + memory)) << client_info;
  EXPECT_EQ(Value(query, "clientVersion"), "5.2.0.1|5.2.3.4|Zedmont");
  EXPECT_EQ(Value(query, "customInfo"),
            "nimbrel-install|code-5-d0-0-d1-0-d2-0-d3-0|null|null|null|0");
}

TEST_F(FeedbackTest, ClipboardTextNamesPackageChannelAndCase) {
  // With no ChannelId written in this fresh prefix the text shows 2000.
  EXPECT_EQ(BuildClipboardText("p/x.7z", "code-1-d0-2-d1-0-d2-0-d3-0"),
            "Diagnosis Path: p/x.7z\nChannel Id: 2000\ncode-1-d0-2-d1-0-d2-0-d3-0");
  base::ProductLocations& loc = base::ProductLocations::Instance();
  ASSERT_TRUE(base::WriteRegQword(base::Hive::kLocalMachine, loc.root_key(), L"ChannelId", 3107));
  // The new channel appears at once, so it is read for each text. An empty path keeps its line,
  // and the layout stays at three parts.
  EXPECT_EQ(BuildClipboardText("", "e"), "Diagnosis Path: \nChannel Id: 3107\ne");
}

// Without a display the clipboard cannot be opened: the failure is an exception inside and
// nothing reaches the caller.
TEST_F(FeedbackTest, ClipboardWithoutDisplayFailsAtOpenAndIsDropped) {
  // Removes the recorder so that the desktop's clipboard code runs.
  SetClipboardWriterForTesting(nullptr);
  testing_support::ScopedEnvVar display("DISPLAY", nullptr);
  try {
    PutTextOnClipboard("x");
    // Without this line a call that does not throw would let the test pass.
    ADD_FAILURE() << "no exception";
  } catch (const ClipboardException& e) {
    EXPECT_STREQ(e.what(), "OpenClipboard fail");
    EXPECT_NE(e.code(), 0u);
  }
  // The same failure through the wrapper must not come out.
  EXPECT_NO_THROW(CopyDiagnosisInfo("p", "e"));
}

TEST_F(FeedbackOpenTest, DiagnosisOptionUploadsAndCopiesOtherwiseNothing) {
  RunOutcome run = OutcomeOf(kExitMd5Mismatch);
  // Exit code 7 with detail[1] = 3 gives the "code-7-d0-0-d1-3-d2-0-d3-0" expected below.
  run.detail[1] = 3;
  const std::string expected = std::string("Diagnosis Path: ") + kRemotePath +
                               "\nChannel Id: 2000\ncode-7-d0-0-d1-3-d2-0-d3-0";
  // The round without diagnosis must leave both recorders untouched, which is checked before the
  // second round adds to them.
  JoinSupportGroup("https://group.example/", false, run);
  OpenFeedbackPage(false, run);
  EXPECT_EQ(uploads_, 0);
  EXPECT_THAT(copied_, ElementsAre());

  JoinSupportGroup("https://group.example/", true, run);
  OpenFeedbackPage(true, run);
  EXPECT_EQ(uploads_, 2);
  EXPECT_THAT(copied_, ElementsAre(expected, expected));
  // The record holds both rounds, two addresses each, so the wait is for four.
  std::vector<std::string> opened = WaitForOpened(4);
  ASSERT_EQ(opened.size(), 4u);
  std::vector<std::string> custom;
  for (const std::string& url : opened) {
    // Group links have no customInfo, which leaves the two page addresses: one with the codes, one
    // with the remote path.
    if (url.find("customInfo=") != std::string::npos)
      custom.push_back(Value(SplitUrl(url).second, "customInfo"));
  }
  EXPECT_THAT(custom, UnorderedElementsAre(
                          "nimbrel-install|code-7-d0-0-d1-3-d2-0-d3-0|null|null|null|0",
                          std::string("nimbrel-install|") + kRemotePath + "|null|null|null|0"));
}

// A clipboard that fails does not keep the user from the group.
TEST_F(FeedbackOpenTest, ClipboardFailureStillOpensTheGroup) {
  // Takes the recorder's place, so copied_ stays empty here; the upload counter is still active.
  SetClipboardWriterForTesting(
      [](const std::string&) { throw ClipboardException("OpenClipboard fail", 5); });
  EXPECT_NO_THROW(JoinSupportGroup("https://group.example/", true, RunOutcome()));
  EXPECT_THAT(WaitForOpened(1), ElementsAre("https://group.example/"));
  // The upload starts before the copy is tried, so it counts even though the clipboard fails.
  EXPECT_EQ(uploads_, 1);
}

}  // namespace
}  // namespace nimbrel
