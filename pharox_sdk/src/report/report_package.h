#pragma once
// The upload package of one event and the collector's answer: structure encoding, gzip, AES with
// the session key, the socket package with its header, and the length-prefixed frame.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pharox_sdk/src/report/report_crypto.h"
#include "pharox_sdk/src/report/struct_codec.h"

namespace pharox {

inline constexpr char kLogVersion[] = "1.1.2.3";
// The frame's length field is 16 bits and counts the whole frame.
inline constexpr size_t kMaxFrameLength = 0xFFFF;
inline constexpr size_t kFrameOverhead = 4;

// Line feed and carriage return become a blank; "&", "+", "=", "|" are percent-encoded.
std::string EscapeParamValue(std::string_view value);

// The request package (event record inside), before compression. `now_millis` stands in for a
// missing or non-numeric "event_time" parameter.
std::string EncodeRequestPackage(std::string_view app_key,
                                 std::string_view event_code,
                                 const StringMap& params,
                                 int64_t now_millis);

enum class EncodeStatus {
  kOk,
  kTooLarge,  // the frame would not fit its 16-bit length
  kFailed,    // compression or encryption failed
};

// The complete frame: 16-bit big-endian length, socket package, "\r\n".
EncodeStatus EncodeUploadFrame(std::string_view app_key,
                               std::string_view event_code,
                               const StringMap& params,
                               int64_t now_millis,
                               const SessionKey& session,
                               std::string* frame);

// Wraps an encoded package into a frame; kTooLarge when it does not fit.
EncodeStatus WrapFrame(std::string_view package, std::string* frame);
// The package inside a frame (first 2 and last 2 bytes dropped); nullopt when too short.
std::optional<std::string_view> UnwrapFrame(std::string_view frame);

// The result code of the collector's answer frame; nullopt when it cannot be decoded.
std::optional<int32_t> DecodeResponseResult(std::string_view frame, std::string_view session_key);

}  // namespace pharox

namespace pharox {

// The collector's answer frame carrying `result` (0 accepted, -1 rejected), encrypted with the
// session key the request came with.
std::optional<std::string> EncodeResponseFrame(int32_t result, std::string_view session_key);

}  // namespace pharox
