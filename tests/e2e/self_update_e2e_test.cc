// Self-update hand-off against the devserver: the policy answer, the successor download, its
// publisher signature and the start of the successor.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "src/nimbrel_install/src/global_config/exit_code.h"
#include "src/platform/paths.h"
#include "src/testing/test_support.h"
#include "tests/e2e/e2e_fixture.h"

namespace e2e {
namespace {

using namespace nimbrel;  // exit codes by name

using ::testing::HasSubstr;
using ::testing::Not;
namespace fs = std::filesystem;

const std::wstring kRoot = L"HKLM\\SOFTWARE\\Zedmont\\Nimbrel";

// Each test puts a successor into the devserver's files and an answer into its policy response,
// runs the installer, then judges the outcome from marker_, the request counts, the log and the
// registry. The policy and the successor have to be in place before RunInstaller, because the run
// fetches both.
class SelfUpdateScenario : public InstallScenario {
 protected:
  void SetUp() override {
    InstallScenario::SetUp();
    marker_ = work_ / "successor.args";
  }

  // A successor that records its arguments and ends.
  std::string RecorderScript() const {
    // Brackets keep argument boundaries visible: two arguments a and b give "[a][b]", a single "a
    // b" gives "[a b]". The text goes to a .tmp file that is then renamed, so a test that sees the
    // marker never reads it half written.
    return "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done > \"" + marker_.string() +
           ".tmp\"\nmv \"" + marker_.string() + ".tmp\" \"" + marker_.string() + "\"\nexit 0\n";
  }
  // Writes files/successor.exe; signs it with `key` unless empty.
  void PublishSuccessor(const std::string& content, const std::string& key) {
    fs::path file = server_ / "files" / "successor.exe";
    // Truncation drops whatever an earlier call left, including its signature. The temporary
    // stream closes at the end of the statement, so the signing tool below finds the complete
    // file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    if (!key.empty()) {
      ASSERT_EQ(testing_support::RunShell(BIN_DIR "/nimbrel-tailor sign --key " + key + " " +
                                          file.string()),
                0);
    }
  }
  // Replaces the whole answer on each call. msg and need_update are separate parameters so that a
  // test can refuse the update through one while the other still offers it.
  void WritePolicy(const std::string& msg, int need_update, const std::string& url) {
    nlohmann::json policy = {{"msg", msg},
                             {"data",
                              {{"need_update", need_update},
                               {"policy_id", 11},
                               {"supply_id", 12},
                               {"download_url", url}}}};
    std::ofstream(server_ / "responses" / "downloader_policy.json") << policy.dump();
  }
  // The condition is tested before the clock, so one that already holds succeeds at once. The
  // limit is approximate: a wait can overrun it by a 100 ms pause and the time done() takes.
  bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
  }
  std::string PolicyUrl() const { return "{{https}}/files/successor.exe"; }
  // True while a successor started from this scenario's prefix still runs.
  bool SuccessorRunning() const {
    // Both strings must be in the same command line: the prefix path leaves out successors of
    // other scenarios on this machine, the file name leaves out other programs started from this
    // prefix.
    const std::string mark = prefix_.path().string();
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::string cmdline = ReadFile(entry.path() / "cmdline");
      if (cmdline.find(mark) != std::string::npos &&
          cmdline.find("nimbrel_installer_") != std::string::npos)
        return true;
    }
    return false;
  }

  // Appears only once a recorder successor has run up to its mv. A test that expects no start
  // needs it absent beforehand.
  fs::path marker_;
};

TEST_F(SelfUpdateScenario, SignedSuccessorStartsWithOnlyDisableSelfUpdateAndTheFirstRunEnds) {
  PublishSuccessor(RecorderScript(), DEV_PUBLISHER_KEY);
  WritePolicy("SUCCESS", 1, PolicyUrl());
  RunResult r = RunInstaller({"--engine-type=1"});
  EXPECT_EQ(r.exit_code, kExitSuccess) << r.output;
  // RunInstaller returns when the first run ends; the successor is a separate process that may not
  // have written its marker yet.
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker_); }, std::chrono::seconds(10)));
  // The first run's --engine-type=1 is not handed on, and the option's value arrives as an
  // argument of its own.
  EXPECT_EQ(ReadFile(marker_), "[--disable-self-update][1]");
  // The first run ended before its own install.
  EXPECT_EQ(CountRequests("/v3/pcplv_client_update"), 0);
  EXPECT_EQ(CountRequests("/files/successor.exe", "GET"), 1);
  EXPECT_THAT(Log(), HasSubstr("self update, exit..."));

  // The policy request: system information, the install configuration and the version.
  std::vector<nlohmann::json> requests = Requests();
  auto policy = std::find_if(requests.begin(), requests.end(), [](const nlohmann::json& q) {
    return q.value("path", "") == "/pc_plv/pcplv_get_downloader_policy";
  });
  // Must stay fatal: the lines below dereference the iterator.
  ASSERT_NE(policy, requests.end());
  EXPECT_EQ((*policy)["method"], "POST");
  // ordered_json keeps the members as they were sent. Plain json sorts them by name, and these
  // three names are already alphabetical, so the order check below would then pass for any order.
  nlohmann::ordered_json body = nlohmann::ordered_json::parse(policy->value("body", "{}"));
  std::vector<std::string> keys;
  for (auto& [key, value] : body.items())
    keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"env_info", "report_data", "version"}));
  EXPECT_TRUE(body["env_info"].is_object());
  // report_data is a string that holds JSON text, not a nested object, so member order and the
  // lack of spaces count too.
  EXPECT_EQ(body["report_data"],
            R"({"channel_id":80000,"version":"5.1.0.2","report_info":{"source_id":1}})");
  EXPECT_EQ(body["version"], "5.1.0.2");
}

TEST_F(SelfUpdateScenario, SignedInstallerSuccessorInstallsWithItsOwnConfiguration) {
  // A newer installer tailored to install silently, then signed: the hand-off gives it no
  // options besides --disable-self-update, so it runs from its own configuration.
  fs::path cfg = work_ / "successor.json";
  std::ofstream(cfg) << R"({"channel_id":80000,"version":"5.1.0.2","install_mode":2})";
  fs::path successor = server_ / "files" / "successor.exe";
  ASSERT_EQ(testing_support::RunShell(BIN_DIR "/nimbrel-tailor embed --config " + cfg.string() +
                                      " --in " BIN_DIR "/NimbrelInstaller.exe --out " +
                                      successor.string()),
            0);
  // Signing comes after embedding so that the signature covers the configuration block. A block
  // added after signing is dropped before the start, and the successor would lose its silent mode.
  ASSERT_EQ(testing_support::RunShell(BIN_DIR "/nimbrel-tailor sign --key " DEV_PUBLISHER_KEY " " +
                                      successor.string()),
            0);
  WritePolicy("SUCCESS", 1, PolicyUrl());
  RunResult r = RunInstaller({"--engine-type=1"});
  EXPECT_EQ(r.exit_code, kExitSuccess) << r.output;
  // The first run's exit code only tells that the hand-off worked; the install happens in the
  // successor, hence the long limit. The key is checked first so that the value is read only once
  // its key exists.
  ASSERT_TRUE(
      WaitFor([&] { return RegKeyExists(kRoot) && RegText(kRoot, L"Version") == L"5.1.0.2"; },
              std::chrono::seconds(120)))
      << Log();
  // Exactly one policy request: the successor did not ask again.
  EXPECT_EQ(CountRequests("/pc_plv/pcplv_get_downloader_policy"), 1);
  // This one request is the successor's own, as a run that hands off ends before making it.
  EXPECT_EQ(CountRequests("/v3/pcplv_client_update"), 1);
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("nimbrel_installer_"));
  EXPECT_THAT(log, HasSubstr("--disable-self-update 1"));
  EXPECT_THAT(log, HasSubstr("\"install_mode\":2"));
  // The version can be in the registry while the successor is still finishing. Waiting for its end
  // keeps it from running on into the fixture's teardown.
  EXPECT_TRUE(WaitFor([&] { return !SuccessorRunning(); }, std::chrono::seconds(60)));
}

// A configuration block put on a signed successor by someone else does not steer it: an
// unsigned block is dropped before the start, a signed block replaced after signing is refused.
TEST_F(SelfUpdateScenario, ReplacedConfigurationOfASignedSuccessorIsNotObeyed) {
  fs::path injected = work_ / "injected.json";
  // The channel number 666 doubles as the mark searched for in the started file below.
  std::ofstream(injected)
      << R"({"channel_id":666,"client_pseudo_protocol":"nimbrel://client/evil?rid=9"})";
  fs::path own = work_ / "own.json";
  std::ofstream(own) << R"({"channel_id":80000})";
  fs::path file = server_ / "files" / "successor.exe";
  // Works in place, with the same file as input and output: it adds a block where there is none
  // and replaces the one that is there.
  auto embed = [&](const fs::path& cfg) {
    return testing_support::RunShell(BIN_DIR "/nimbrel-tailor embed --config " + cfg.string() +
                                     " --in " + file.string() + " --out " + file.string());
  };
  // Lists the downloaded successors left in the installer's temp folder, translated by Host to a
  // path this test can open.
  auto temp_successors = [&] {
    std::vector<fs::path> out;
    fs::path temp = Host(platform::GetKnownFolderPath(platform::KnownFolder::kTemp));
    for (const auto& e : fs::directory_iterator(temp)) {
      if (e.path().filename().string().rfind("nimbrel_installer_", 0) == 0)
        out.push_back(e.path());
    }
    return out;
  };
  WritePolicy("SUCCESS", 1, PolicyUrl());

  // Signed, then given a block: runs, without the block.
  PublishSuccessor(RecorderScript(), DEV_PUBLISHER_KEY);
  // The signature was made without a block, so it still matches the script itself and the
  // successor may start.
  ASSERT_EQ(embed(injected), 0);
  RunResult r = RunInstaller({});
  EXPECT_EQ(r.exit_code, kExitSuccess) << r.output;
  ASSERT_TRUE(WaitFor([&] { return fs::exists(marker_); }, std::chrono::seconds(10)));
  EXPECT_THAT(Log(), HasSubstr("new installer's configuration block is not signed, ignored"));
  std::vector<fs::path> started = temp_successors();
  // Fatal, since started[0] is used next.
  ASSERT_EQ(started.size(), 1u);
  // Searches the bytes of the file that was started: the block has to be gone from it, not merely
  // unread.
  EXPECT_EQ(ReadFile(started[0]).find("666"), std::string::npos);
  fs::remove(started[0]);
  // Without this the marker of the first half would look like a start in the second half.
  fs::remove(marker_);

  // Tailored and signed by the publisher, then the block replaced: refused.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << RecorderScript();
  // Here a block is present when the file is signed, so the signature covers it and the exchange
  // below breaks the match.
  ASSERT_EQ(embed(own), 0);
  ASSERT_EQ(testing_support::RunShell(BIN_DIR "/nimbrel-tailor sign --key " DEV_PUBLISHER_KEY " " +
                                      file.string()),
            0);
  ASSERT_EQ(embed(injected), 0);
  r = RunInstaller({});
  EXPECT_EQ(r.exit_code, kExitSuccess) << r.output;
  // An absence cannot be polled for; the pause gives a wrongly started successor time to leave its
  // marker.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(marker_));
  EXPECT_THAT(Log(), HasSubstr("new installer refused, signature check: signature does not match"));
}

TEST_F(SelfUpdateScenario, PolicyOtherThanSuccessMeansNoUpdate) {
  PublishSuccessor(RecorderScript(), DEV_PUBLISHER_KEY);
  // need_update stays 1 and the address stays valid, so msg alone decides the outcome.
  WritePolicy("FAIL", 1, PolicyUrl());
  RunResult r = RunInstaller({});
  EXPECT_EQ(r.exit_code, kExitSuccess) << r.output;
  EXPECT_EQ(CountRequests("/pc_plv/pcplv_get_downloader_policy"), 1);
  EXPECT_EQ(CountRequests("/files/successor.exe"), 0);
  EXPECT_EQ(CountRequests("/v3/pcplv_client_update"), 1);
  EXPECT_FALSE(fs::exists(marker_));

  // With self-update disabled no policy request is made at all.
  WritePolicy("SUCCESS", 1, PolicyUrl());
  r = RunInstaller({"--disable-self-update=1"});
  EXPECT_EQ(r.exit_code, kExitSuccess) << r.output;
  // Counts run on over both runs: the 1 is still the first run's request, although the policy
  // would now offer an update.
  EXPECT_EQ(CountRequests("/pc_plv/pcplv_get_downloader_policy"), 1);
  EXPECT_FALSE(fs::exists(marker_));
}

TEST_F(SelfUpdateScenario, UnreachableSuccessorIsTriedTwiceThenTheInstallGoesOn) {
  // No "times" limit is set, so the second try meets the 503 as well.
  WriteScenario({{{"path", "/files/successor.exe"}, {"status", 503}, {"body", "down"}}});
  WritePolicy("SUCCESS", 1, PolicyUrl());
  RunResult r = RunInstaller({});
  EXPECT_EQ(r.exit_code, kExitSuccess) << r.output;
  EXPECT_EQ(CountRequests("/files/successor.exe", "GET"), 2);
  EXPECT_EQ(CountRequests("/v3/pcplv_client_update"), 1);
  // error_code 0 beside http_code 503 means the transfer itself worked and the server's status
  // made it a failure.
  EXPECT_THAT(Log(), HasSubstr("http download fail, error_code: 0, http_code: 503"));
  EXPECT_EQ(RegText(kRoot, L"Version"), L"5.1.0.2");
}

TEST_F(SelfUpdateScenario, SuccessorsWithoutTheRightSignatureNeverStart) {
  // A valid key of the same kind as any real signer could hold, so the refusal rests on whose key
  // it is.
  fs::path other_key = work_ / "other_key.pem";
  ASSERT_EQ(testing_support::RunShell("openssl genpkey -algorithm ed25519 -out " +
                                      other_key.string() + " 2>/dev/null"),
            0);
  // An empty key makes PublishSuccessor skip signing.
  struct Case {
    const char* what;
    std::string key;
    bool tamper;
  } cases[] = {
      {"unsigned", "", false},
      {"signed by another key", other_key.string(), false},
      {"tampered after signing", DEV_PUBLISHER_KEY, true},
  };
  WritePolicy("SUCCESS", 1, PolicyUrl());
  for (const Case& c : cases) {
    PublishSuccessor(RecorderScript(), c.key);
    if (c.tamper) {
      fs::path file = server_ / "files" / "successor.exe";
      std::string bytes = ReadFile(file);
      // Six bytes replace six, so the file keeps its length and the signature block its place;
      // only the signed content differs.
      bytes.replace(bytes.find("printf"), 6, "PRINTF");
      std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Request counts add up over the loop, so each case compares with its own start: 0 to 1, 1 to
    // 2, 2 to 3. One GET per run also shows that a refused signature causes no second download,
    // unlike a 503.
    int gets = CountRequests("/files/successor.exe", "GET");
    RunResult r = RunInstaller({});
    EXPECT_EQ(r.exit_code, kExitSuccess) << c.what << "\n" << r.output;
    EXPECT_EQ(CountRequests("/files/successor.exe", "GET"), gets + 1) << c.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(marker_)) << c.what;
  }
  // Read after the loop to cover all three runs: the unsigned case gives the "no signature block"
  // line, the other two share "signature does not match", and no run may have logged a hand-off.
  std::string log = Log();
  EXPECT_THAT(log, HasSubstr("new installer refused, signature check: no signature block"));
  EXPECT_THAT(log, HasSubstr("new installer refused, signature check: signature does not match"));
  EXPECT_THAT(log, Not(HasSubstr("self update, exit...")));
  EXPECT_EQ(RegText(kRoot, L"Version"), L"5.1.0.2");
}

}  // namespace
}  // namespace e2e
