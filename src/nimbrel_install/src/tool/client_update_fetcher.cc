/*
 * Asks the update service which components to install and checks the answer before anyone uses it.
 * The request body is built once, posted through libcurl with retries, and then posted once
 * through WinHTTP if those attempts failed. Both routes share one time budget, part of which is
 * held back for the fallback. An answer carries either a usable list or a failure with an exit
 * code; FilterComponents then narrows a list to the engine and client in use.
 */
#include "src/nimbrel_install/src/tool/client_update_fetcher.h"

#include <nlohmann/json.hpp>
#include <thread>

#include "pharox_sdk/src/report/pharox_client.h"
#include "src/common/base/deployment.h"
#include "src/common/base/json_reader.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/env/env_info.h"
#include "src/common/net/http_client.h"
#include "src/common/net/net_limits.h"
#include "src/common/net/win_http.h"
#include "src/nimbrel_install/src/global_config/global_config.h"

namespace nimbrel {

namespace {

constexpr int kAttempts = 15;
constexpr char kPath[] = "/v3/pcplv_client_update";
// The timings are atomics so that tests can shorten them through the setters below.
std::atomic<int64_t> g_retry_delay_ms{2000};
// A silent server would otherwise hold the run for 15 stall limits and the fallback's (about
// 9.5 minutes) before anyone learns anything.
std::atomic<int64_t> g_budget_ms{120000};
std::atomic<int64_t> g_fallback_share_ms{20000};

// An empty body counts as a failure even with status 200, because there would be no list to parse.
// Statuses up to 399 pass if a body came with them.
bool Failed(const net::HttpResponse& r) {
  return r.http_code > 399 || r.error_code != 0 || r.body.empty();
}

}  // namespace

void SetRetryDelayForTesting(std::chrono::milliseconds delay) {
  g_retry_delay_ms = delay.count();
}

void SetListBudgetForTesting(std::chrono::milliseconds total, std::chrono::milliseconds fallback) {
  g_budget_ms = total.count();
  g_fallback_share_ms = fallback.count();
}

std::optional<std::string> BuildClientUpdateRequestBody(const std::string& guid,
                                                        uint64_t channel_id,
                                                        const std::string& env_info_json,
                                                        std::string* error) {
  std::optional<nlohmann::ordered_json> env_info = base::ParseOrderedJson(env_info_json, error);
  if (!env_info)
    return std::nullopt;
  nlohmann::ordered_json j;
  j["guid"] = guid;
  j["scene"] = 2;
  // Keeps the low 32 bits only: a channel id of 0x100000007 is sent as 7.
  j["supply_channel"] = static_cast<uint32_t>(channel_id & 0xFFFFFFFFu);
  j["oem_type"] = 0;
  // Inserted as a parsed object, so the server gets nested JSON and not a quoted string. This is
  // why text that does not parse fails the whole body.
  j["env_info"] = std::move(*env_info);
  return j.dump();
}

ComponentListAnswer RequestClientUpdateInfo(const std::function<void(int attempt)>& on_retry) {
  const GlobalConfig& config = Config();
  ComponentListAnswer answer;
  // An alias into answer, so each early return below hands back whatever was recorded here.
  RunOutcome& failure = answer.failure;
  std::optional<std::string> body;
  std::string error;
  try {
    body = BuildClientUpdateRequestBody(pharox::PharoxClient::PharoxDeviceId(), config.channel_id,
                                        env::EnvInfoToJson(env::CollectEnvInfo()).dump(), &error);
  } catch (const std::exception& e) {
    // Serialising throws on text that is not UTF-8.
    error = e.what();
  }
  if (!body) {
    NLOG("post data json dump fail, message: {}", error);
    failure.code = kExitRequestBodyFailed;
    return answer;
  }
  const base::Deployment& d = base::GetDeployment();
  const std::string url =
      (base::ProductLocations::Instance().IsApiDebugMode() ? d.test_api_host : d.api_host) + kPath;

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const Clock::time_point end = start + std::chrono::milliseconds(g_budget_ms.load());
  // With the default values, attempts end 100 s after the start and the whole request at 120 s,
  // which leaves the fallback at least the last 20 s.
  const Clock::time_point attempts_end =
      end - std::chrono::milliseconds(g_fallback_share_ms.load());
  net::HttpResponse r;
  {
    net::ScopedRequestDeadline deadline(attempts_end);
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
      // Called before attempts 2 to 15 with the number of the coming attempt, and not before the
      // first.
      if (attempt > 1 && on_retry)
        on_retry(attempt);
      r = net::HttpPost(url, *body);
      NLOG("retry update api, http code: {} error code: {}", r.http_code, r.error_code);
      if (!Failed(r))
        break;
      const auto delay = std::chrono::milliseconds(g_retry_delay_ms.load());
      // Gives up early when the pause would reach the limit: at 98.5 s a 2 s pause would end at
      // 100.5 s, past the 100 s mark, so the fallback starts at once.
      if (attempt == kAttempts || Clock::now() + delay >= attempts_end)
        break;
      std::this_thread::sleep_for(delay);
    }
  }
  if (Failed(r)) {
    // Recorded before the fallback runs. Details 0 and 1 hold the last libcurl attempt, and 2 and
    // 3 are filled only if the fallback fails as well.
    failure.code = kExitListRequestFailed;
    failure.detail[0] = r.http_code;
    failure.detail[1] = r.error_code;
    NLOG("curl post error, httpcode {}, errorcode {}", r.http_code, r.error_code);
    // The attempts' deadline has ended with its block, so the fallback gets the later one.
    net::ScopedRequestDeadline deadline(end);
    r = net::WinHttpPost(url, *body, "application/json");
    if (Failed(r)) {
      failure.detail[2] = r.http_code;
      failure.detail[3] = r.error_code;
      NLOG("winhttp post error, httpcode {}, errorcode {}", r.http_code, r.error_code);
      return answer;
    }
  }

  std::optional<nlohmann::json> response = base::ParseJson(r.body, &error);
  if (!response) {
    // Assigns a whole new outcome, which drops the HTTP details left by attempts that failed
    // before the fallback got through.
    failure = OutcomeOf(kExitListUnusable);
    NLOG("json parse fail, {}", error);
    return answer;
  }
  const nlohmann::json* code = base::FindJsonMember(*response, "code");
  // The code must be the integer 0; a missing code or the text "0" is refused.
  if (!code || !code->is_number_integer() || code->get<int64_t>() != 0) {
    failure = OutcomeOf(kExitListUnusable);
    return answer;
  }
  data::ClientUpdateInfo info;
  // Emptied so that the log below can tell a missing "data" member, which leaves no message, from
  // one that failed to parse.
  error.clear();
  const nlohmann::json* data = base::FindJsonMember(*response, "data");
  if (!data || !data::ParseClientUpdateInfoJson(*data, &info, &error)) {
    failure = OutcomeOf(kExitListUnusable);
    NLOG("json parse fail, {}", error.empty() ? std::string("data missing") : error);
    return answer;
  }
  if (info.components.empty()) {
    failure = OutcomeOf(kExitListUnusable);
    return answer;
  }
  // Names become file and folder names: a list with an unusable name is refused as a whole.
  for (const data::Component& c : info.components) {
    if (!data::IsSafeComponentName(c.name)) {
      failure = OutcomeOf(kExitListUnusable);
      NLOG("json parse fail, unusable component name: {}", c.name);
      return answer;
    }
  }
  // The fallback's answer is the list: the failed libcurl attempts are not the run's outcome.
  return {std::move(info), RunOutcome{}};
}

// Type 1 is kept for every engine and client. Engine 1 with client 4 keeps types 1 to 4, while
// engine 2 keeps 1 and 4. Other types are dropped. The input's order and any duplicates are
// preserved, and the result may be empty.
std::vector<data::Component> FilterComponents(const std::vector<data::Component>& components,
                                              int32_t engine_type,
                                              int32_t client_type) {
  std::vector<data::Component> kept;
  for (const data::Component& c : components) {
    bool keep = c.type == 1 || ((c.type == 2 || c.type == 3) && engine_type == 1) ||
                (c.type == 4 && (engine_type == 2 || client_type == 4));
    if (keep)
      kept.push_back(c);
  }
  return kept;
}

}  // namespace nimbrel
