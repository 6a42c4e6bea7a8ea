/*
 * Fills one process-wide record of deployment values by laying a JSON file over the compiled-in
 * defaults. The first GetDeployment call loads it under g_mutex and later calls return the same
 * record. Records are not freed, even by a reload, so a reference once handed out stays valid.
 */
#include "src/common/base/deployment.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <vector>

#include "src/common/base/json_reader.h"
#include "src/common/base/logger.h"
#include "src/platform/paths.h"

namespace base {

namespace {

std::mutex g_mutex;
Deployment* g_deployment = nullptr;

// False when the key is there with another type.
template <typename T>
bool Take(const nlohmann::json& j, const char* key, T* field) {
  auto it = j.find(key);
  // A missing key counts as success and leaves the default in the field.
  if (it == j.end())
    return true;
  std::optional<T> value = JsonAs<T>(*it);
  if (value)
    *field = std::move(*value);
  return value.has_value();
}

Deployment* Load() {
  auto* d = new Deployment();
  std::filesystem::path file;
  // A variable that is set but empty is treated as unset.
  if (const char* env = std::getenv("NIMBREL_DEPLOYMENT"); env && *env) {
    file = env;
  } else {
    file = platform::GetModuleHostPath().parent_path() / "deployment.json";
  }
  // A file that cannot be opened gives the defaults without a log entry; only malformed content is
  // logged.
  std::ifstream in(file, std::ios::binary);
  if (!in)
    return d;
  std::stringstream ss;
  ss << in.rdbuf();
  if (!ParseDeploymentForTesting(ss.str(), d)) {
    NLOG("deployment file {} malformed, defaults kept", file.string());
  }
  return d;
}

}  // namespace

// Load uses this too, so it is more than a test helper.
bool ParseDeploymentForTesting(const std::string& json_text, Deployment* out) {
  // Works on a copy, so a file is taken as a whole or not at all.
  Deployment d = *out;
  std::optional<nlohmann::json> parsed = ParseJson(json_text);
  if (!parsed || !parsed->is_object())
    return false;
  const nlohmann::json& j = *parsed;
  // A number outside 0..65535 would wrap into some other port.
  if (auto it = j.find("event_port");
      it != j.end() && !(it->is_number_unsigned() && it->get<uint64_t>() <= 65535)) {
    return false;
  }
  // Stops at the first key of the wrong type. With a good api_host and a log_host of 5, d already
  // holds the new api_host, but it is dropped and *out stays as it was.
  const bool taken =
      Take(j, "api_host", &d.api_host) && Take(j, "test_api_host", &d.test_api_host) &&
      Take(j, "log_host", &d.log_host) && Take(j, "test_log_host", &d.test_log_host) &&
      Take(j, "feedback_host", &d.feedback_host) &&
      Take(j, "feedback_product_id", &d.feedback_product_id) &&
      Take(j, "feedback_static_host", &d.feedback_static_host) &&
      Take(j, "event_host", &d.event_host) && Take(j, "event_port", &d.event_port) &&
      Take(j, "collector_public_key_pem", &d.collector_public_key_pem) &&
      Take(j, "fallback_session_key", &d.fallback_session_key) &&
      Take(j, "fallback_wrapped_session_key", &d.fallback_wrapped_session_key) &&
      Take(j, "publisher_public_key_pem", &d.publisher_public_key_pem) &&
      Take(j, "company_name", &d.company_name) &&
      Take(j, "user_agreement_url", &d.user_agreement_url) &&
      Take(j, "privacy_policy_url", &d.privacy_policy_url) &&
      Take(j, "default_feedback_group_number", &d.default_feedback_group_number) &&
      Take(j, "default_feedback_group_link", &d.default_feedback_group_link) &&
      Take(j, "app_key", &d.app_key) && Take(j, "debug_app_key", &d.debug_app_key) &&
      Take(j, "ca_bundle", &d.ca_bundle);
  if (!taken)
    return false;
  *out = std::move(d);
  return true;
}

const Deployment& GetDeployment() {
  // The lock also covers the load, so threads that arrive together wait for one load. Nothing that
  // Load calls may call GetDeployment, because the mutex is not recursive.
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!g_deployment)
    g_deployment = Load();
  return *g_deployment;
}

void ReloadDeploymentForTesting() {
  std::lock_guard<std::mutex> lock(g_mutex);
  // The old record is kept alive: callers may still hold references to it.
  static std::vector<Deployment*>* retired = new std::vector<Deployment*>();
  if (g_deployment)
    retired->push_back(g_deployment);
  g_deployment = Load();
}

}  // namespace base
