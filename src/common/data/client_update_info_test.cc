/*
 * Checks the component list parser, its writer and the name rule that the parser applies. The
 * first test takes a list from text to struct, to text and back again, with and without the
 * optional experiment id. The others feed in malformed lists, single names, and a list in which
 * one of two components has a refused name.
 */
#include "src/common/data/client_update_info.h"

#include <gtest/gtest.h>

namespace data {
namespace {

// Carries no "exp_id", so the first test can check that the key stays absent through a round trip.
const char kList[] = R"({"version":"5.1.0.2","components":[
  {"size":10,"type":1,"name":"store","url":"https://h/store.7z","md5":"ab","version":"5.1"},
  {"size":20,"type":2,"name":"box","url":"https://h/box.7z","md5":"cd","version":"1.0"}]})";

TEST(ClientUpdateInfoTest, ParsesAndRoundTrips) {
  ClientUpdateInfo info;
  std::string error;
  ASSERT_TRUE(ParseClientUpdateInfo(kList, &info, &error)) << error;
  EXPECT_EQ(info.version, "5.1.0.2");
  EXPECT_FALSE(info.exp_id);
  ASSERT_EQ(info.components.size(), 2u);
  EXPECT_EQ(info.components[1].name, "box");
  EXPECT_EQ(info.components[1].size, 20u);
  std::string json = ClientUpdateInfoToJson(info);
  // An unset id must be left out of the text; a null or an empty string under that key would be
  // found here.
  EXPECT_EQ(json.find("exp_id"), std::string::npos);
  ClientUpdateInfo again;
  ASSERT_TRUE(ParseClientUpdateInfo(json, &again, &error));
  EXPECT_EQ(again, info);
  info.exp_id = "e7";
  // `again` still holds the earlier result, so the new id has to replace what was there.
  ASSERT_TRUE(ParseClientUpdateInfo(ClientUpdateInfoToJson(info), &again, &error));
  EXPECT_EQ(again.exp_id, "e7");
}

TEST(ClientUpdateInfoTest, EveryComponentKeyIsRequiredWithItsType) {
  // One fault per entry: missing version, object for array, component without version, text for a
  // number, number for text, out-of-range numbers, then a root that is not an object and a text
  // that is cut off.
  const char* bad[] = {
      R"({"components":[]})",
      R"({"version":"1","components":{}})",
      R"({"version":"1","components":[{"size":1,"type":1,"name":"a","url":"u","md5":"m"}]})",
      R"({"version":"1","components":[{"size":"1","type":1,"name":"a","url":"u","md5":"m","version":"v"}]})",
      R"({"version":1,"components":[]})",
      // Numbers outside their field wrapped (-1 -> 2^64-1, 4294967297 -> 1) or were undefined.
      R"({"version":"1","components":[{"size":-1,"type":1,"name":"a","url":"u","md5":"m","version":"v"}]})",
      R"({"version":"1","components":[{"size":1e300,"type":1,"name":"a","url":"u","md5":"m","version":"v"}]})",
      R"({"version":"1","components":[{"size":1,"type":4294967297,"name":"a","url":"u","md5":"m","version":"v"}]})",
      "[]",
      "{",
  };
  for (const char* json : bad) {
    ClientUpdateInfo info;
    std::string error;
    EXPECT_FALSE(ParseClientUpdateInfo(json, &info, &error)) << json;
    EXPECT_FALSE(error.empty());
  }
}

TEST(ClientUpdateInfoTest, SafeComponentNames) {
  for (const char* ok : {"store", "Nimbrel Box", "image-1.2", "应用"})
    EXPECT_TRUE(IsSafeComponentName(ok)) << ok;
  // Windows drops trailing dots and spaces, so "store." would name the same folder as "store";
  // device names count in any letter case and with an extension.
  for (const char* bad :
       {"",    ".",   "..",   "../x", "a/b",    "a\\b",    "C:x",    "a\nb",   "..\\..\\victim",
        "CON", "nul", "Com1", "lpt9", "NUL.7z", "aux.txt", "store.", "store ", "a*b",
        "a?b", "a|b", "a<b",  "a\"b"}) {
    EXPECT_FALSE(IsSafeComponentName(bad)) << bad;
  }
  // Near misses of the reserved names are ordinary names.
  for (const char* ok : {"CONSOLE", "COM0", "COM10", "nulls", "LPT"})
    EXPECT_TRUE(IsSafeComponentName(ok)) << ok;
}

TEST(ClientUpdateInfoTest, AListWithAnUnsafeNameIsRefusedAsAWhole) {
  // JSON decodes each doubled backslash to one, so the name checked is ..\..\victim. The first
  // component is fine, which leaves the second as the cause of the refusal.
  const std::string json =
      R"({"version":"1","components":[{"size":1,"type":1,"name":"store","url":"u","md5":"m",)"
      R"("version":"1"},{"size":1,"type":1,"name":"..\\..\\victim","url":"u","md5":"m",)"
      R"("version":"1"}]})";
  ClientUpdateInfo info;
  std::string error;
  EXPECT_FALSE(ParseClientUpdateInfo(json, &info, &error));
  EXPECT_NE(error.find("victim"), std::string::npos) << error;
}

}  // namespace
}  // namespace data
