/*
 * Pins down the status table, the exact JSON text of a record, and the combined store-and-send
 * step. EngineRecord supplies the common input for all three. The last test listens on real
 * channels in both namespaces, so it checks what a receiver gets rather than what the sender was
 * asked to do.
 */
#include "src/common/ipc/app_state.h"

#include <gtest/gtest.h>

#include <chrono>

#include "src/common/ipc/client_type.h"
#include "src/kits/ipc/channel.h"
#include "src/platform/prefix.h"

namespace ipc {
namespace {

using namespace std::chrono_literals;

// Leaves actual_pkgname and download_speed empty, so the JSON tests also see that plain strings
// are written when empty. game_type is 0 on purpose of the same kind: a set optional must appear
// even when its value is zero.
InstallProgressRecord EngineRecord(std::string status) {
  InstallProgressRecord r;
  r.pkgname = "com.pcplvsdk.install.demo";
  r.percent = "0.500000";
  r.status = std::move(status);
  r.completed_length = "50";
  r.total_length = "100";
  r.game_type = 0;
  r.installing_market = true;
  r.source = "demo";
  r.notify_source = 2;
  r.recommend_id = "rid";
  return r;
}

// Holds every status that NormalizeAppState knows, followed by some it must refuse. Lower-case
// "installed" shows that case counts, and the empty string that there is no default.
TEST(AppStateTest, NormalisationTable) {
  const std::pair<const char*, std::optional<const char*>> cases[] = {
      {"Installed", "Installed"},
      {"paused", "paused"},
      {"NeedUpdate", "Installed"},
      {"BeginLaunch", "Installed"},
      {"CompleteLaunch", "Installed"},
      {"LaunchError", "Installed"},
      {"BeginInstall", "paused"},
      {"InstallError", "paused"},
      {"Installing", "paused"},
      {"BeginUninstall", "paused"},
      {"UnInstalling", "paused"},
      {"UnInstallError", "paused"},
      {"active", "paused"},
      {"error", "paused"},
      {"complete", "paused"},
      {"INIT", std::nullopt},
      {"EndUninstall", std::nullopt},
      {"waiting", std::nullopt},
      {"removed", std::nullopt},
      {"", std::nullopt},
      {"installed", std::nullopt},
  };
  for (const auto& [status, expected] : cases) {
    const InstallProgressRecord in = EngineRecord(status);
    std::optional<InstallProgressRecord> out = NormalizeAppState(in);
    // Stops the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(out.has_value(), expected.has_value()) << status;
    if (!out)
      continue;
    EXPECT_EQ(out->status, *expected) << status;
    // Putting the original status back and comparing whole records proves that no other field was
    // touched, including fields added to the record later.
    InstallProgressRecord rest = *out;
    rest.status = in.status;
    EXPECT_EQ(rest, in) << "only the status changes: " << status;
  }
}

// Compares complete strings, so a changed key order, a renamed key or a stray optional key fails
// the test. The first record leaves some optionals unset; the second sets all of them.
TEST(AppStateTest, RecordKeysInOrderAndOptionalOnlyWhenSet) {
  EXPECT_EQ(EngineRecord("active").ToJson().dump(),
            R"({"pkgname":"com.pcplvsdk.install.demo","actualPkgname":"","percent":"0.500000",)"
            R"("status":"active","completedLength":"50","totalLength":"100","downloadSpeed":"",)"
            R"("engineProgress":false,"gameType":0,"installing_market":true,"source":"demo",)"
            R"("notify_source":2,"recommend_id":"rid"})");
  InstallProgressRecord full = EngineRecord("x");
  full.engine_name = "e";
  full.code = 3;
  full.progress_info = ProgressInfo{0.5, 1, 2, 3};
  full.first_launch = true;
  EXPECT_EQ(
      full.ToJson().dump(),
      R"({"pkgname":"com.pcplvsdk.install.demo","actualPkgname":"","percent":"0.500000",)"
      R"("status":"x","completedLength":"50","totalLength":"100","downloadSpeed":"",)"
      R"("engineProgress":false,"engine_name":"e","gameType":0,"installing_market":true,)"
      R"("source":"demo","code":3,"notify_source":2,"recommend_id":"rid",)"
      R"("progress_info":{"percent":0.5,"completed_length":1,"total_length":2,"download_speed":3},)"
      R"("first_launch":true})");
}

// Forward-progress stores the normalised record and sends the original to the SDK channel in
// both namespaces, whether or not the status is stored.
TEST(AppStateTest, ForwardProgressStoresNormalisedAndSendsOriginalTwice) {
  platform::ScopedPrefixForTesting prefix;
  // A context of its own is passed in, so the shared instance that ForwardProgress uses by default
  // stays out of the test.
  IpcContext context;
  context.InitWithNamespaceForTesting(kClientInstaller, true);
  // Both receivers are connected before anything is sent, so they are in place for the first
  // message.
  auto global =
      ipckit::Channel::Connect("PcplvSdk", ipckit::Mode::kReceiver, ipckit::Scope::kGlobal);
  auto local = ipckit::Channel::Connect("PcplvSdk", ipckit::Mode::kReceiver, ipckit::Scope::kLocal);
  // One status stored as "Installed", one stored as "paused" and two that are not stored; all four
  // must still be sent.
  for (const char* status : {"LaunchError", "complete", "INIT", "waiting"}) {
    std::vector<std::pair<std::string, std::string>> saved;
    const InstallProgressRecord record = EngineRecord(status);
    EXPECT_TRUE(ForwardProgress(
        record,
        [&](const std::string& pkg, const std::string& json) { saved.emplace_back(pkg, json); },
        context));
    // The expectation comes from NormalizeAppState itself, whose results the table test checks
    // separately. What is tested here is that the saver is called once with that result, or not at
    // all.
    if (auto normal = NormalizeAppState(record)) {
      ASSERT_EQ(saved.size(), 1u) << status;
      EXPECT_EQ(saved[0].first, record.pkgname);
      // A plain dump() gives the same compact text as the call in ForwardProgress as long as the
      // strings are valid UTF-8, as they are here.
      EXPECT_EQ(saved[0].second, normal->ToJson().dump());
    } else {
      EXPECT_TRUE(saved.empty()) << status;
    }
    for (ipckit::Channel* channel : {global.get(), local.get()}) {
      std::optional<std::string> text = channel->Receive(2s);
      ASSERT_TRUE(text) << status;
      auto packet = IpcPacket::Parse(*text);
      ASSERT_TRUE(packet);
      EXPECT_EQ(packet->from, kClientInstaller);
      EXPECT_EQ(packet->to, kClientPcplvSdk);
      EXPECT_EQ(packet->msg_id, kMsgInstallProgress);
      // Compared with the incoming record, so "LaunchError" must arrive as such although
      // "Installed" was saved.
      EXPECT_EQ(packet->data.dump(), record.ToJson().dump());
    }
  }
  // Each channel has already given up one message per status; a further one would mean that
  // something was sent twice.
  EXPECT_EQ(global->Receive(50ms), std::nullopt);
  EXPECT_EQ(local->Receive(50ms), std::nullopt);
}

}  // namespace
}  // namespace ipc
