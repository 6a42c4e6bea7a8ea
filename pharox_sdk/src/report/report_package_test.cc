/*
 * Checks the wire format from both ends: request bytes against a hand-encoded string, frames by
 * undoing their layers one at a time, and answers by a round trip through EncodeResponseFrame and
 * DecodeResponseResult. Other cases cover the limits, namely the largest frame, an answer that
 * inflates too far and an unusable public key. Time is passed in as a plain number, which keeps
 * the encoded packages reproducible. Most cases share one fixed session key; the last one makes
 * real keys and needs the deployment settings and the private key file.
 */
#include "pharox_sdk/src/report/report_package.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "pharox_sdk/src/report/report_crypto.h"
#include "src/common/base/deployment.h"
#include "src/testing/test_support.h"

namespace pharox {
namespace {

using testing_support::ReadFileText;

// Takes ints because values above 0x7F would be a narrowing error in a braced list of char where
// char is signed.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes)
    s.push_back(static_cast<char>(b));
  return s;
}

// The wrapped half is a dummy of realistic length: 128 bytes in Base64 take 43 groups of 4
// characters, which is 172. The last test expects the same length from MakeSessionKey.
const SessionKey kSession{"0123456789ABCDEF", std::string(172, 'W')};

TEST(ReportPackageTest, RequestPackageMatchesHandEncodedBytes) {
  const StringMap params = {{"a", "x=y"}, {"event_time", "1700000000123"}};
  std::string expected;
  expected += Bytes({0x00, 0x02});                                        // 0 int 2
  // In a head byte the high half is the tag and the low half the type: 0x16 is tag 1 with type 6,
  // a string, and the next byte is its length.
  expected += Bytes({0x16, 0x06}) + "APPKEY";                             // 1 app key
  expected += Bytes({0x26, 0x00});                                        // 2 ""
  expected += Bytes({0x36, 0x07}) + "1.1.2.3";                            // 3 log version
  expected += Bytes({0x49, 0x00, 0x01});                                  // 4 list, 1 element
  expected += Bytes({0x0A});                                              //   record begin
  expected += Bytes({0x06, 0x00, 0x16, 0x00, 0x26, 0x00});                //   0, 1, 2 ""
  expected += Bytes({0x36, 0x05}) + "click";                              //   3 event code
  // Zero has a type of its own and no value bytes, so the head byte is the entire field.
  expected += Bytes({0x4C});                                              //   4 int 0 (zero)
  expected += Bytes({0x58, 0x00, 0x02});                                  //   5 map, 2 entries
  expected += Bytes({0x06, 0x01}) + "a" + Bytes({0x16, 0x05}) + "x%3Dy";  //   escaped value
  expected += Bytes({0x06, 0x0A}) + "event_time" + Bytes({0x16, 0x0D}) + "1700000000123";
  expected += Bytes({0x6D, 0x00, 0x0C});                                      //   6 empty byte list
  // 1700000000123 is 0x18BCFE5687B, filled up with zeros to eight bytes, high byte first.
  expected += Bytes({0x73, 0x00, 0x00, 0x01, 0x8B, 0xCF, 0xE5, 0x68, 0x7B});  // 7 int64 time
  expected += Bytes({0x80, 0x01});                                            //   8 true
  expected += Bytes({0x90, 0x01});                                            //   9 int 1
  expected += Bytes({0xA6, 0x00});                                            //   10 ""
  expected += Bytes({0x0B});                                                  //   record end
  expected += Bytes({0x56, 0x00});                                            // 5 ""
  expected += Bytes({0x68, 0x0C});                                            // 6 empty map
  expected += Bytes({0x76, 0x00, 0x86, 0x00, 0x96, 0x00});                    // 7, 8, 9 ""
  expected += Bytes({0xA6, 0x03}) + "win";                                    // 10 platform
  // The clock value 42 must not show up in the bytes, because "event_time" holds a valid number.
  EXPECT_EQ(EncodeRequestPackage("APPKEY", "click", params, 42), expected);
}

TEST(ReportPackageTest, ValuesAreEscaped) {
  // The last two cases must come out unchanged: "%" itself is not escaped, and bytes of multi-byte
  // UTF-8 characters pass through.
  const std::pair<std::string, std::string> cases[] = {
      {"a=b&c", "a%3Db%26c"}, {"1+1|2", "1%2B1%7C2"},           {"line\r\nnext", "line  next"},
      {"100%", "100%"},       {"\xE4\xB8\xAD", "\xE4\xB8\xAD"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(EscapeParamValue(in), out);
}

TEST(ReportPackageTest, EventTimeFallsBackToNow) {
  // Each value takes another way to the fallback: empty, digits with a rest, and no digits at all.
  for (const char* bad : {"", "12ab", "-"}) {
    auto package = DecodeFields(EncodeRequestPackage("K", "e", {{"event_time", bad}}, 777));
    ASSERT_TRUE(package);
    // Field 4 is the record list, its first item the event record, and field 7 in there the time.
    EXPECT_EQ(package->Field(4)->items[0].Field(7)->integer, 777) << bad;
  }
  auto package = DecodeFields(EncodeRequestPackage("K", "e", {}, 778));
  EXPECT_EQ(package->Field(4)->items[0].Field(7)->integer, 778);
}

TEST(ReportPackageTest, FrameCarriesHeaderAndEncryptedCompressedPackage) {
  const StringMap params = {{"k", "v"}};
  std::string frame;
  ASSERT_EQ(EncodeUploadFrame("APPKEY", "ev", params, 5, kSession, &frame), EncodeStatus::kOk);
  ASSERT_GE(frame.size(), 4u);
  // Without the casts to uint8_t, a length byte of 0x80 or more could be sign-extended and spoil
  // the sum.
  EXPECT_EQ((static_cast<uint8_t>(frame[0]) << 8) | static_cast<uint8_t>(frame[1]),
            static_cast<int>(frame.size()));
  EXPECT_EQ(frame.substr(frame.size() - 2), "\r\n");

  auto socket_package = DecodeFields(*UnwrapFrame(frame));
  ASSERT_TRUE(socket_package);
  const StringMap expected_header = {
      {"sdk_platform", "2"}, {"encr_type", "rsapost"},      {"version", "v2"},
      {"cmd", "request_v2"}, {"pha_key", kSession.wrapped}, {"wup_version", "3.0"},
      {"TYPE_COMPRESS", "2"}};
  EXPECT_EQ(*socket_package->Field(0)->AsStringMap(), expected_header);
  const std::string& encrypted = socket_package->Field(1)->text;
  ASSERT_EQ(encrypted.size() % 16, 0u);

  // The padding is kept so that the next lines can check it by hand: the last byte gives the
  // count, and that many bytes must hold the same value, for example five bytes of 0x05.
  auto raw = AesDecrypt(kSession.key, encrypted, /*strip_padding=*/false);
  ASSERT_TRUE(raw);
  const size_t pad = static_cast<uint8_t>(raw->back());
  ASSERT_TRUE(pad >= 1 && pad <= 16);
  EXPECT_EQ(raw->substr(raw->size() - pad), std::string(pad, static_cast<char>(pad)));
  auto plain = GzipDecompress(raw->substr(0, raw->size() - pad));
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, EncodeRequestPackage("APPKEY", "ev", params, 5));
  EXPECT_EQ(static_cast<uint8_t>((*raw)[0]), 0x1F);  // gzip magic
  EXPECT_EQ(static_cast<uint8_t>((*raw)[1]), 0x8B);
}

TEST(ReportPackageTest, FrameLengthNeverTruncates) {
  std::string frame;
  // 65531 bytes plus 4 give 65535, so both length bytes are 0xFF; one more byte would need a 17th
  // bit.
  EXPECT_EQ(WrapFrame(std::string(kMaxFrameLength - kFrameOverhead, 'x'), &frame),
            EncodeStatus::kOk);
  EXPECT_EQ(frame.substr(0, 2), Bytes({0xFF, 0xFF}));
  EXPECT_EQ(WrapFrame(std::string(kMaxFrameLength - kFrameOverhead + 1, 'x'), &frame),
            EncodeStatus::kTooLarge);

  // A value that gzip cannot shrink below the limit.
  std::mt19937 rng(7);
  std::string noise;
  // The fixed seed makes the text the same in each run. 80000 characters drawn from 90 carry about
  // 6.5 bits each, some 64900 bytes even with ideal packing, so a lower count could let the frame
  // fit.
  for (int i = 0; i < 80000; ++i)
    noise.push_back(static_cast<char>('!' + rng() % 90));
  EXPECT_EQ(EncodeUploadFrame("K", "big", {{"blob", noise}}, 1, kSession, &frame),
            EncodeStatus::kTooLarge);
}

TEST(ReportPackageTest, ResponseResultDecodes) {
  // Zero is encoded without value bytes and -1 has to keep its sign, so both are tried beside an
  // ordinary number.
  for (int32_t result : {0, -1, 5}) {
    auto frame = EncodeResponseFrame(result, kSession.key);
    ASSERT_TRUE(frame);
    EXPECT_EQ(DecodeResponseResult(*frame, kSession.key), result);
  }
  auto frame = EncodeResponseFrame(-1, kSession.key);
  EXPECT_FALSE(DecodeResponseResult(*frame, "FEDCBA9876543210"));
  // Eight bytes pass the length check of UnwrapFrame, so "rbag" reaches the field decoder; the
  // empty frame below already stops at that check.
  EXPECT_FALSE(DecodeResponseResult("garbage!", kSession.key));
  EXPECT_FALSE(DecodeResponseResult("", kSession.key));
}

// A valid answer (result -1) behind a list of `zeros` one-byte elements: a frame of a few KiB
// that inflates to megabytes of tiny values.
std::string BombFrame(size_t zeros, std::string_view key) {
  StructWriter rsp;
  rsp.WriteInt(0, -1);
  StructWriter data;
  data.WriteHead(0, FieldType::kMap);
  data.WriteInt(0, 1);
  data.WriteString(0, "rsp");
  data.WriteBytes(1, rsp.data());
  StructWriter envelope;
  envelope.BeginList(1, zeros);
  std::string body = envelope.Take();
  // The list elements are appended as raw bytes: 0x0C is a zero with tag 0, complete in one byte.
  // They must number exactly `zeros`, as announced by BeginList, or the decoder would misread
  // field 7 behind them.
  body.append(zeros, static_cast<char>(0x0C));
  StructWriter tail;
  tail.WriteBytes(7, data.data());
  body += tail.data();
  StructWriter socket_response;
  socket_response.WriteInt(0, 0);
  socket_response.WriteStringMap(1, {});
  socket_response.WriteBytes(2, *AesEncrypt(key, *GzipCompress(body)));
  std::string frame;
  EXPECT_EQ(WrapFrame(socket_response.data(), &frame), EncodeStatus::kOk);
  return frame;
}

TEST(ReportPackageTest, AnswerThatInflatesToAHugeListIsNotDecoded) {
  // The short list shows that the layout itself decodes, so the failure below is down to size
  // alone.
  EXPECT_EQ(DecodeResponseResult(BombFrame(100, kSession.key), kSession.key), -1);
  // 2097152 elements inflate to at least as many bytes, twice the 1048576 that
  // DecodeResponseResult allows.
  const std::string bomb = BombFrame(2u << 20, kSession.key);
  EXPECT_LT(bomb.size(), 64u << 10);
  EXPECT_FALSE(DecodeResponseResult(bomb, kSession.key));
}

TEST(ReportPackageTest, SessionKeyIsWrappedWithTheCollectorKey) {
  const auto& deployment = base::GetDeployment();
  const SessionKey fallback{deployment.fallback_session_key,
                            deployment.fallback_wrapped_session_key};
  const SessionKey a = MakeSessionKey(deployment.collector_public_key_pem, fallback);
  const SessionKey b = MakeSessionKey(deployment.collector_public_key_pem, fallback);
  ASSERT_EQ(a.key.size(), 16u);
  EXPECT_EQ(a.key.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_EQ(a.wrapped.size(), 172u);
  // Each call draws a new key, even with the same public key and fallback.
  EXPECT_NE(a.key, b.key);

  const std::string private_pem = ReadFileText(DEV_COLLECTOR_KEY);
  // Only the matching private key can undo the wrapping, so this proves that the wrapped half
  // really holds a.key.
  auto unwrapped = RsaDecryptPkcs1(private_pem, *Base64Decode(a.wrapped));
  EXPECT_EQ(unwrapped, a.key);
  // The compiled-in fallback pair belongs to the same key.
  EXPECT_EQ(RsaDecryptPkcs1(private_pem, *Base64Decode(fallback.wrapped)), fallback.key);

  // With an unusable public key both halves must come from the fallback; a key paired with another
  // key's wrapping could not be recovered by the collector.
  const SessionKey broken = MakeSessionKey("not a key", fallback);
  EXPECT_EQ(broken.key, fallback.key);
  EXPECT_EQ(broken.wrapped, fallback.wrapped);

  // Equal addresses show that the process shares one key object.
  EXPECT_EQ(&ProcessSessionKey(), &ProcessSessionKey());
}

}  // namespace
}  // namespace pharox
