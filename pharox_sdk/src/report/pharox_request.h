#pragma once
// One reported event on its way to the server: parameters, bookkeeping and the encoded upload
// package.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pharox_sdk/src/report/clock.h"
#include "pharox_sdk/src/report/pharox_config.h"
#include "pharox_sdk/src/report/report_crypto.h"
#include "pharox_sdk/src/report/report_package.h"
#include "pharox_sdk/src/report/uploader.h"

namespace pharox {

// What encoding a request needs besides the event itself.
struct RequestContext {
  std::string app_key;
  SessionKey session;
  std::shared_ptr<Uploader> uploader;
  Clock* clock = DefaultClock();
};

class PharoxRequest : public std::enable_shared_from_this<PharoxRequest> {
 public:
  PharoxRequest(std::string event_code, StringMap params, std::shared_ptr<Uploader> uploader);

  // (Re)builds the upload package from the code and parameters, up to 3 attempts. On failure the
  // content is empty and the request is invalid.
  EncodeStatus Encode(const RequestContext& context);
  bool valid() const { return !content_.empty(); }
  EncodeStatus last_encode_status() const { return last_encode_status_; }

  int64_t id() const { return id_; }
  void set_id(int64_t id) { id_ = id; }
  int64_t event_time() const { return event_time_; }
  void set_event_time(int64_t millis) { event_time_ = millis; }
  uint32_t report_count() const { return report_count_; }
  void set_report_count(uint32_t count) { report_count_ = count; }
  void IncrementReportCount() { ++report_count_; }
  int32_t priority() const { return priority_; }
  void set_priority(int32_t priority) { priority_ = priority; }
  const std::string& event_code() const { return event_code_; }
  const std::string& content() const { return content_; }
  const StringMap& params() const { return params_; }
  void SetParam(const std::string& key, std::string value) { params_[key] = std::move(value); }
  const std::shared_ptr<Uploader>& uploader() const { return uploader_; }

  // The parameter map as compact JSON (what the store keeps).
  std::string ParamsJson() const;

 private:
  EncodeStatus last_encode_status_ = EncodeStatus::kFailed;
  int64_t id_ = 0;
  int64_t event_time_ = 0;
  uint32_t report_count_ = 0;
  int32_t priority_ = Pharox::kPriorityNormal;
  std::string event_code_;
  std::string content_;
  StringMap params_;
  std::shared_ptr<Uploader> uploader_;
};

// Creates and encodes a request; check valid() before queuing it.
std::shared_ptr<PharoxRequest> MakePharoxRequest(std::string event_code,
                                                 StringMap params,
                                                 const RequestContext& context);

// "<label>, event_code=..., log_id=..., event_time=..., report_count=N"
std::string RequestLogLine(std::string_view label, const PharoxRequest& request);

}  // namespace pharox
