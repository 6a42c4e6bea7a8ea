/*
 * Turns one event into the bytes sent to the collector and reads the result code back out of the
 * answer. On the way out the event record is nested in a request package, which is gzipped,
 * encrypted with the session key, placed beside an unencrypted header in a socket package and
 * framed. Decoding an answer peels its layers from the outside in, and a layer that cannot be
 * decoded ends the call with nullopt. No state is kept between calls, so the caller must decode an
 * answer with the key it was encrypted with. The numbers passed to the writers are field tags and
 * thus part of the wire format.
 */
#include "pharox_sdk/src/report/report_package.h"

#include <charconv>

namespace pharox {

namespace {

int64_t EventTimeOf(const StringMap& params, int64_t now_millis) {
  auto it = params.find("event_time");
  if (it == params.end() || it->second.empty())
    return now_millis;
  int64_t value = 0;
  const char* begin = it->second.data();
  const char* end = begin + it->second.size();
  auto [ptr, ec] = std::from_chars(begin, end, value);
  // The whole value must be a number: "12ab" converts to 12 but leaves ptr before end, "-" sets
  // ec, and so does a value beyond the int64 range. In each case the caller's clock is used
  // instead.
  if (ec != std::errc() || ptr != end)
    return now_millis;
  return value;
}

void WriteEventRecord(StructWriter* w,
                      std::string_view event_code,
                      const StringMap& params,
                      int64_t now_millis) {
  StringMap escaped;
  for (const auto& [key, value] : params)
    escaped.emplace(key, EscapeParamValue(value));
  w->WriteString(0, "");
  w->WriteString(1, "");
  w->WriteString(2, "");
  w->WriteString(3, event_code);
  w->WriteInt(4, 0);
  w->WriteStringMap(5, escaped);
  w->WriteBytes(6, "");
  // Read from the raw parameters, not the escaped copy. The parameter itself also stays in the map
  // of field 5.
  w->WriteInt(7, EventTimeOf(params, now_millis));
  w->WriteBool(8, true);
  w->WriteInt(9, 1);
  w->WriteString(10, "");
}

// Result of the answer's innermost package; a structure wrapper around it is accepted too.
std::optional<int32_t> ResultOf(std::string_view bytes) {
  auto package = DecodeFields(bytes);
  if (!package)
    return std::nullopt;
  const StructValue* top = &*package;
  // Only one wrapper level is peeled off: a package holding -1 in field 0 and a structure in field
  // 0 that holds -1 in its own field 0 both give -1.
  if (const StructValue* inner = top->Field(0);
      inner && inner->kind == StructValue::Kind::kStruct) {
    top = inner;
  }
  const StructValue* result = top->Field(0);
  if (!result || result->kind != StructValue::Kind::kInt)
    return std::nullopt;
  return static_cast<int32_t>(result->integer);
}

}  // namespace

std::string EscapeParamValue(std::string_view value) {
  std::string out;
  // A lower bound only: each percent-encoded character grows from one byte to three.
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      // Each character is replaced by itself, so "\r\n" becomes two blanks.
      case '\n':
      case '\r':
        out.push_back(' ');
        break;
      case '&':
        out.append("%26");
        break;
      case '+':
        out.append("%2B");
        break;
      case '=':
        out.append("%3D");
        break;
      case '|':
        out.append("%7C");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string EncodeRequestPackage(std::string_view app_key,
                                 std::string_view event_code,
                                 const StringMap& params,
                                 int64_t now_millis) {
  StructWriter w;
  w.WriteInt(0, 2);
  w.WriteString(1, app_key);
  w.WriteString(2, "");
  w.WriteString(3, kLogVersion);
  // A list with a single record; its element is written as a structure with tag 0.
  w.BeginList(4, 1);
  w.BeginStruct(0);
  WriteEventRecord(&w, event_code, params, now_millis);
  w.EndStruct();
  w.WriteString(5, "");
  w.WriteStringMap(6, {});
  w.WriteString(7, "");
  w.WriteString(8, "");
  w.WriteString(9, "");
  w.WriteString(10, "win");
  return w.Take();
}

EncodeStatus WrapFrame(std::string_view package, std::string* frame) {
  // The limit is inclusive: a package of 65531 bytes plus 4 gives 65535 and still fits, one byte
  // more does not. The check comes before *frame is touched, so the caller's string keeps its
  // content on kTooLarge.
  if (package.size() + kFrameOverhead > kMaxFrameLength)
    return EncodeStatus::kTooLarge;
  const size_t length = package.size() + kFrameOverhead;
  frame->clear();
  frame->reserve(length);
  // High byte first: a package of 296 bytes makes a frame of 300, or 0x012C, sent as 01 2C.
  frame->push_back(static_cast<char>(length >> 8));
  frame->push_back(static_cast<char>(length & 0xFF));
  frame->append(package);
  frame->append("\r\n");
  return EncodeStatus::kOk;
}

std::optional<std::string_view> UnwrapFrame(std::string_view frame) {
  if (frame.size() < kFrameOverhead)
    return std::nullopt;
  // The overhead of 4 covers the two length bytes in front and the two trailer bytes behind, so a
  // frame of exactly 4 bytes yields an empty package. The view points into the caller's buffer,
  // which must outlive it.
  return frame.substr(2, frame.size() - kFrameOverhead);
}

EncodeStatus EncodeUploadFrame(std::string_view app_key,
                               std::string_view event_code,
                               const StringMap& params,
                               int64_t now_millis,
                               const SessionKey& session,
                               std::string* frame) {
  const std::string package = EncodeRequestPackage(app_key, event_code, params, now_millis);
  // Compression has to come before encryption, because encrypted bytes no longer shrink.
  auto compressed = GzipCompress(package);
  if (!compressed)
    return EncodeStatus::kFailed;
  auto encrypted = AesEncrypt(session.key, *compressed);
  if (!encrypted)
    return EncodeStatus::kFailed;
  // This map travels unencrypted, since it carries the wrapped session key that the receiver needs
  // before it can read field 1.
  const StringMap header = {
      {"sdk_platform", "2"},  {"encr_type", "rsapost"},     {"version", "v2"},
      {"cmd", "request_v2"},  {"pha_key", session.wrapped}, {"wup_version", "3.0"},
      {"TYPE_COMPRESS", "2"},
  };
  StructWriter socket_package;
  socket_package.WriteStringMap(0, header);
  socket_package.WriteBytes(1, *encrypted);
  // The size limit applies here, to the compressed and encrypted form, so parameters longer than
  // 65535 bytes can still fit if they compress well.
  return WrapFrame(socket_package.data(), frame);
}

std::optional<int32_t> DecodeResponseResult(std::string_view frame, std::string_view session_key) {
  auto package = UnwrapFrame(frame);
  if (!package)
    return std::nullopt;
  auto response = DecodeFields(*package);
  if (!response)
    return std::nullopt;
  const StructValue* body = response->Field(2);
  if (!body || body->kind != StructValue::Kind::kBytes)
    return std::nullopt;
  // The padding stays on, so the gzip stream may be followed by up to 16 padding bytes, which the
  // decompression step has to tolerate.
  auto plain = AesDecrypt(session_key, body->text, /*strip_padding=*/false);
  if (!plain)
    return std::nullopt;
  // The answer's body is a few bytes; a frame that inflates beyond this is a bomb.
  constexpr size_t kMaxInflatedAnswer = 1u << 20;
  auto inflated = GzipDecompress(*plain, kMaxInflatedAnswer);
  if (!inflated)
    return std::nullopt;
  auto envelope = DecodeFields(*inflated);
  if (!envelope)
    return std::nullopt;
  const StructValue* buffer = envelope->Field(7);
  if (!buffer || buffer->kind != StructValue::Kind::kBytes)
    return std::nullopt;
  auto data = DecodeFields(buffer->text);
  if (!data)
    return std::nullopt;
  const StructValue* map = data->Field(0);
  // Items hold keys and values in turn, so one entry takes two items and items[1] is the first
  // value. The key is not compared; EncodeResponseFrame writes "rsp" there.
  if (!map || map->kind != StructValue::Kind::kMap || map->items.size() < 2)
    return std::nullopt;
  const StructValue& first = map->items[1];
  if (first.kind != StructValue::Kind::kBytes)
    return std::nullopt;
  return ResultOf(first.text);
}

}  // namespace pharox

namespace pharox {

// Builds the layers from the inside out, as the mirror image of DecodeResponseResult: result
// package, map, envelope, gzip, AES, socket package, frame. Tags 7 and 2 and the map's layout must
// change in both functions together.
std::optional<std::string> EncodeResponseFrame(int32_t result, std::string_view session_key) {
  StructWriter response_package;
  response_package.WriteInt(0, result);
  response_package.WriteString(1, "");
  response_package.WriteInt(2, 0);
  response_package.WriteString(3, "");
  StructWriter data;
  // The map is assembled by hand because its value is a byte buffer, not a string: head, entry
  // count 1, then the key with tag 0 and the value with tag 1.
  data.WriteHead(0, FieldType::kMap);
  data.WriteInt(0, 1);
  data.WriteString(0, "rsp");
  data.WriteBytes(1, response_package.data());
  StructWriter envelope;
  envelope.WriteInt(1, 3);
  envelope.WriteInt(2, 0);
  envelope.WriteInt(3, 0);
  envelope.WriteInt(4, 0);
  envelope.WriteString(5, "");
  envelope.WriteString(6, "");
  envelope.WriteBytes(7, data.data());
  envelope.WriteInt(8, 0);
  envelope.WriteStringMap(9, {});
  envelope.WriteStringMap(10, {});
  auto compressed = GzipCompress(envelope.data());
  if (!compressed)
    return std::nullopt;
  auto encrypted = AesEncrypt(session_key, *compressed);
  if (!encrypted)
    return std::nullopt;
  StructWriter socket_response;
  socket_response.WriteInt(0, 0);
  socket_response.WriteStringMap(1, {});
  socket_response.WriteBytes(2, *encrypted);
  std::string frame;
  if (WrapFrame(socket_response.data(), &frame) != EncodeStatus::kOk)
    return std::nullopt;
  return frame;
}

}  // namespace pharox
