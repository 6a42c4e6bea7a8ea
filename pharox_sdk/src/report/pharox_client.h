#pragma once
// The reporting SDK's static interface: configure once, add process-wide common parameters and
// getters, and report events (a code and text parameters). Each event is enriched with the
// common parameters, bookkeeping fields and the getters' current values, encoded and handed to
// the transport, which keeps it in the event store until the collector accepts it.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "pharox_sdk/src/report/pharox_config.h"

namespace pharox {

class TransportMgr;

using ParamMap = std::map<std::string, std::string>;
using CommonParamGetter = std::function<std::string()>;
using CommonParamGetters = std::map<std::string, CommonParamGetter>;

inline constexpr char kSdkLogVersion[] = "1.1.2.3";
// A common parameter goes into every event: one outsized value would make every event too large
// for a frame. Longer values are cut at a character boundary and end with kTruncatedMarker.
inline constexpr size_t kMaxCommonParamBytes = 1024;
inline constexpr char kTruncatedMarker[] = "...[truncated]";

class PharoxClient {
 public:
  // Copies the configuration (the deployment's debug key replaces the key in debug mode, and the
  // SDK log is written only then), computes the counter-file paths and starts the transport.
  // Call once before any report.
  static void InitSDK(const PharoxConfig& config);
  // Stops the transport, letting queued uploads drain for config.stop_wait_ms.
  static void UninitSDK();

  // Merges into the common parameters (values UTF-8-normalised); adds "A3" (the device id) when
  // it is missing.
  static void set_common_params(const ParamMap& params);
  static const ParamMap& common_params();
  // Replaces the getters; every getter runs for every event.
  static void set_common_param_getters(const CommonParamGetters& getters);
  static const CommonParamGetters& common_param_getters();

  // The stored configuration, with the effective application key.
  static const PharoxConfig& config();
  // 32 lower-case hex characters, computed on first use.
  static const std::string& PharoxDeviceId();

  // Any thread. Prepares the parameters, encodes the request and queues it for the transport;
  // an event that cannot be encoded is dropped with a log line. Never fails visibly.
  static void Report(const std::string& event_code,
                     const ParamMap& params,
                     Pharox::RequestPriority priority = Pharox::kPriorityNormal);

  // Tests: use this transport instead of the process's (nullptr restores it). Set before InitSDK.
  static void SetTransportForTesting(TransportMgr* transport);
  // Tests: forget the configuration, parameters, getters, counters and cached INI values.
  static void ResetForTesting();

 protected:
  // The complete parameter map of an event: its own parameters, then the common parameters,
  // then the fixed keys, then the getters; a later write replaces an earlier one.
  static ParamMap PrepareParams(const std::string& event_code,
                                const ParamMap& params,
                                int64_t now_ms);
};

}  // namespace pharox
