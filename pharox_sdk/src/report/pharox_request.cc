/*
 * Turns an event code and its parameters into an upload frame and keeps both, so a request can be
 * sent, stored as JSON or encoded again. MakePharoxRequest returns the request even when encoding
 * failed; empty content then marks it invalid. Encoding reads the parameters as they stand, so a
 * change through SetParam reaches the frame only with the next Encode.
 */
#include "pharox_sdk/src/report/pharox_request.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

namespace pharox {

namespace {

constexpr int kEncodeAttempts = 3;

std::string ParamOrEmpty(const StringMap& params, const char* key) {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

PharoxRequest::PharoxRequest(std::string event_code,
                             StringMap params,
                             std::shared_ptr<Uploader> uploader)
    : event_code_(std::move(event_code)),
      params_(std::move(params)),
      uploader_(std::move(uploader)) {}

EncodeStatus PharoxRequest::Encode(const RequestContext& context) {
  // Cleared first, so a frame from an earlier call cannot make the request look valid if this one
  // fails.
  content_.clear();
  EncodeStatus status = EncodeStatus::kFailed;
  for (int attempt = 0; attempt < kEncodeAttempts; ++attempt) {
    std::string frame;
    // Each attempt reads the clock again and writes to a local frame; content_ is set only on
    // success.
    status = EncodeUploadFrame(context.app_key, event_code_, params_, context.clock->NowMillis(),
                               context.session, &frame);
    if (status == EncodeStatus::kOk) {
      content_ = std::move(frame);
      break;
    }
    // Size does not change between attempts.
    if (status == EncodeStatus::kTooLarge)
      break;
  }
  last_encode_status_ = status;
  return status;
}

std::string PharoxRequest::ParamsJson() const {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : params_)
    object[key] = value;
  // Bytes that are not valid UTF-8 become U+FFFD; the default handler would throw.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::shared_ptr<PharoxRequest> MakePharoxRequest(std::string event_code,
                                                 StringMap params,
                                                 const RequestContext& context) {
  auto request =
      std::make_shared<PharoxRequest>(std::move(event_code), std::move(params), context.uploader);
  request->Encode(context);
  return request;
}

std::string RequestLogLine(std::string_view label, const PharoxRequest& request) {
  return fmt::format("{}, event_code={}, log_id={}, event_time={}, report_count={}", label,
                     request.event_code(), ParamOrEmpty(request.params(), "log_id"),
                     ParamOrEmpty(request.params(), "event_time"), request.report_count());
}

}  // namespace pharox
