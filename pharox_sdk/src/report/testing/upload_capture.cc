/*
 * Records uploads in memory and turns a recorded frame back into the event it carries. Decoding
 * runs the layers in order: frame, outer fields, AES, gzip, inner fields, and the first failing
 * layer ends it with nullopt. Upload and WaitForFrames share the frame list under one mutex, so
 * uploads may come from other threads than the waiting test.
 */
#include "pharox_sdk/src/report/testing/upload_capture.h"

#include <chrono>

#include "pharox_sdk/src/report/report_package.h"

namespace pharox {

std::optional<DecodedEvent> DecodeUploadFrameForTesting(const std::string& frame,
                                                        const SessionKey& session) {
  auto package = UnwrapFrame(frame);
  if (!package)
    return std::nullopt;
  auto socket_package = DecodeFields(*package);
  if (!socket_package)
    return std::nullopt;
  const StructValue* body = socket_package->Field(1);
  if (!body || body->kind != StructValue::Kind::kBytes)
    return std::nullopt;
  auto plain = AesDecrypt(session.key, body->text, /*strip_padding=*/true);
  if (!plain)
    return std::nullopt;
  auto inflated = GzipDecompress(*plain);
  if (!inflated)
    return std::nullopt;
  auto request = DecodeFields(*inflated);
  if (!request)
    return std::nullopt;
  const StructValue* key = request->Field(1);
  const StructValue* events = request->Field(4);
  if (!key || !events || events->kind != StructValue::Kind::kList || events->items.empty()) {
    return std::nullopt;
  }
  // Only the first event of the list is decoded; further ones are ignored.
  const StructValue& record = events->items.front();
  const StructValue* code = record.Field(3);
  const StructValue* params = record.Field(5);
  if (!code || !params)
    return std::nullopt;
  auto map = params->AsStringMap();
  if (!map)
    return std::nullopt;
  return DecodedEvent{key->text, code->text, std::move(*map)};
}

bool UploadCapture::Upload(const std::string&,
                           uint16_t,
                           const std::string& package,
                           std::string* response) {
  // An empty response together with true is what TransportMgr counts as accepted, so captured
  // requests are not retried.
  if (response)
    response->clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(package);
  }
  cv_.notify_all();
  return true;
}

std::vector<std::string> UploadCapture::WaitForFrames(size_t count, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A timeout is not reported: the copy returned may hold fewer than `count` frames, or more, so
  // callers check its size.
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
               [&] { return frames_.size() >= count; });
  return frames_;
}

}  // namespace pharox
