/*
 * Checks how a packet is built, written as text and read back, including the difference between an
 * optional that is absent and one that is set to zero or false. Make's result is compared with the
 * live process, Serialize's with exact literals, and Parse is fed both a full round trip and
 * malformed texts. The tests share no state, so they can run in any order.
 */
#include "src/common/ipc/ipc_packet.h"

#include <gtest/gtest.h>

#include <regex>

#include "src/common/base/testing/throw_counter.h"
#include "src/platform/named_mutex.h"
#include "src/platform/process.h"

namespace ipc {
namespace {

TEST(IpcPacketTest, NewPacketCarriesEveryOptionalButTheResponseChannel) {
  const int64_t before = NowMicros();
  IpcPacket p = IpcPacket::Make(10008, 20001, 80001, Json{{"k", 1}}, true);
  EXPECT_EQ(p.from, 10008);
  EXPECT_EQ(p.to, 20001);
  EXPECT_EQ(p.msg_id, 80001);
  EXPECT_EQ(p.uac, platform::IsProcessElevated());
  EXPECT_EQ(p.handle_self_ipc, true);
  ASSERT_TRUE(p.send_time_us);
  // The clock is read before and after Make, so the send time must lie between the two readings.
  EXPECT_GE(*p.send_time_us, before);
  EXPECT_LE(*p.send_time_us, NowMicros());
  ASSERT_TRUE(p.unique_id);
  EXPECT_TRUE(std::regex_match(
      *p.unique_id, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
      << *p.unique_id;
  // A constant id, such as the all-zero text NewGuidText falls back to, would match the pattern
  // above and fail only here.
  EXPECT_NE(*p.unique_id, *IpcPacket::Make(1, 2, 3, nullptr, false).unique_id);
  EXPECT_EQ(p.from_process_id, static_cast<int64_t>(platform::GetCurrentProcessId()));
  EXPECT_EQ(p.to_process_id, 0);
  EXPECT_FALSE(p.response_channel);
}

TEST(IpcPacketTest, WireFormKeepsFieldOrderAndOnlyPresentKeys) {
  IpcPacket p;
  p.from = 10008;
  p.to = 10001;
  p.msg_id = 10003;
  p.data = Json{{"content", "nimbrel://x?a=1&b=\"q\""}};
  EXPECT_EQ(
      p.Serialize(),
      R"({"from":10008,"to":10001,"msg_id":10003,"data":{"content":"nimbrel://x?a=1&b=\"q\""}})");
  p.uac = true;
  p.handle_self_ipc = false;
  p.send_time_us = 1700000000000001;
  p.unique_id = "0A1B2C3D-0000-4000-8000-00000000000F";
  p.from_process_id = 12;
  // Zero here and false in handle_self_ipc must still be written: presence decides whether a key
  // appears, not the value.
  p.to_process_id = 0;
  p.response_channel = "Z:\\x\\NimbrelInstaller.exe-GUID";
  EXPECT_EQ(
      p.Serialize(),
      R"({"from":10008,"to":10001,"msg_id":10003,"data":{"content":"nimbrel://x?a=1&b=\"q\""},)"
      R"("uac":true,"handle_self_ipc":false,"send_time_us":1700000000000001,)"
      R"("unique_id":"0A1B2C3D-0000-4000-8000-00000000000F","from_process_id":12,)"
      R"("to_process_id":0,"response_channel":"Z:\\x\\NimbrelInstaller.exe-GUID"})");
  EXPECT_EQ(IpcPacket::Parse(p.Serialize()), p);
}

TEST(IpcPacketTest, DataKeepsItsKeyOrder) {
  Json data = Json::object();
  // Not in alphabetical order on purpose: a JSON type that sorts its keys would put
  // "actualPkgname" first and fail.
  data["pkgname"] = "a";
  data["actualPkgname"] = "";
  IpcPacket p;
  p.data = data;
  EXPECT_NE(p.Serialize().find(R"("data":{"pkgname":"a","actualPkgname":""})"), std::string::npos);
}

TEST(IpcPacketTest, ParseNeedsTheFourRequiredKeys) {
  // 4294967297 is 2^32 + 1 and would wrap to 1, a plausible target, in a 32-bit int. The 300
  // brackets are balanced, so it is their depth that has to be refused.
  const std::string bad[] = {
      "",
      "not json",
      R"({"to":1,"msg_id":2,"data":null})",
      R"({"from":1,"msg_id":2,"data":null})",
      R"({"from":1,"to":1,"data":null})",
      R"({"from":1,"to":1,"msg_id":2})",
      R"({"from":"1","to":1,"msg_id":2,"data":null})",
      R"({"from":1,"to":1,"msg_id":2,"data":null,"to_process_id":"x"})",
      R"([1,2])",
      R"({"from":4.4e35,"to":1,"msg_id":2,"data":null})",  // out of range, not wrapped
      R"({"from":1,"to":4294967297,"msg_id":2,"data":null})",
      R"({"from":1,"to":1,"msg_id":2,"data":)" + std::string(300, '[') + std::string(300, ']') +
          "}",
  };
  for (const std::string& text : bad) {
    std::string error;
    base::testing::ScopedThrowCounter throws;
    EXPECT_FALSE(IpcPacket::Parse(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_EQ(throws.count(), 0) << text;  // peers' texts are outside input, not exceptions
  }
  auto p = IpcPacket::Parse(R"({"from":1,"to":2,"msg_id":3,"data":null})");
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->data.is_null());
  // An optional converts to bool by presence, so this would also catch a uac that is set to false.
  EXPECT_FALSE(p->uac || p->handle_self_ipc || p->send_time_us || p->unique_id ||
               p->from_process_id || p->to_process_id || p->response_channel);
}

}  // namespace
}  // namespace ipc
