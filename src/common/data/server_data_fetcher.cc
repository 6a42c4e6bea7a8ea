/*
 * Asks the server for the feedback group and for app details, and falls back to local values when
 * the answer is unusable. A recall query is posted, its nested answer is unwrapped, and the group
 * reader overwrites the built-in values one by one. App details come from a map in memory, then
 * from the server, then from the row that an earlier success left in Configs.db. The JSON helpers
 * report errors through a string instead of throwing, and the texts they build end up in the log.
 */
#include "src/common/data/server_data_fetcher.h"

#include <fmt/format.h>

#include <map>
#include <mutex>
#include <vector>

#include "src/common/base/deployment.h"
#include "src/common/base/json_reader.h"
#include "src/common/base/logger.h"
#include "src/common/base/product_locations.h"
#include "src/common/data/config_table.h"
#include "src/common/env/env_info.h"
#include "src/common/ipc/ipc_packet.h"
#include "src/common/net/http_client.h"

namespace data {

namespace {

using nlohmann::json;

constexpr char kRecallPath[] = "/pcplvopen/pcplv_recall";
constexpr char kAppDetailPath[] = "/pc_plv_client/pcplv_get_app_detail";
constexpr char kFeedbackCmd[] = "RecallBbsFeedbackCfg";
constexpr char kFeedbackBid[] = "plvpcclient";

// Codes from 400 up, a transport error and an empty body all count as failure, so a 200 without
// content is refused too.
bool Failed(const net::HttpResponse& r) {
  return r.http_code > 399 || r.error_code != 0 || r.body.empty();
}

// Texts from the command line or the machine need not be UTF-8; the request still goes out.
template <typename Json>
std::string Dump(const Json& j) {
  // Invalid bytes become the Unicode replacement character; the library's default handler would
  // throw. The indent of -1 gives compact text.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Indexing as the server's loose answers are read: a missing member or element, or a null on the
// way, reads as null; indexing anything else is a type error with the parser's wording.
const json* Index(const json& v, const char* key, std::string* error) {
  // Static, so the returned pointer stays valid after the call.
  static const json kNull;
  if (v.is_null())
    return &kNull;
  // Builds the exception that the library would throw, just for its text. With "queue" holding a
  // string, First reports "cannot use operator[] with a numeric argument with string".
  if (!v.is_object()) {
    *error =
        json::type_error::create(
            305, std::string("cannot use operator[] with a string argument with ") + v.type_name(),
            nullptr)
            .what();
    return nullptr;
  }
  auto it = v.find(key);
  // Points into `v`, so the document must outlive the result.
  return it == v.end() ? &kNull : &*it;
}

const json* First(const json& v, std::string* error) {
  static const json kNull;
  if (v.is_null())
    return &kNull;
  if (!v.is_array()) {
    *error =
        json::type_error::create(
            305, std::string("cannot use operator[] with a numeric argument with ") + v.type_name(),
            nullptr)
            .what();
    return nullptr;
  }
  return v.empty() ? &kNull : &v[0];
}

// "queue"[0]["items"][0]["fieldS"].
const json* RecallAnswer(const json& response, std::string* error) {
  // A null pointer means a type error and ends the chain, while a pointer to JSON null carries on.
  // {"queue":[]} therefore ends in a null answer without an error.
  const json* v = Index(response, "queue", error);
  if (v)
    v = First(*v, error);
  if (v)
    v = Index(*v, "items", error);
  if (v)
    v = First(*v, error);
  if (v)
    v = Index(*v, "fieldS", error);
  return v;
}

// The group in the answer's "content" text; each value read replaces the one in *group.
bool ReadGroup(const json& answer, FeedbackGroup* group, std::string* error) {
  const json* content = Index(answer, "content", error);
  if (!content)
    return false;
  std::optional<std::string> text = base::JsonAs<std::string>(*content, error);
  if (!text)
    return false;
  // "content" is a string that itself holds JSON, so it needs a second parse. The pointers taken
  // below refer to `list`.
  std::optional<json> list = base::ParseJson(*text, error);
  if (!list)
    return false;
  const json* first = First(*list, error);
  const json* number = first ? Index(*first, "kt_number", error) : nullptr;
  if (!number)
    return false;
  std::optional<int64_t> n = base::JsonAs<int64_t>(*number, error);
  if (!n)
    return false;
  // Stored before the link is read, so a bad link keeps the new number: [{"kt_number":555}] gives
  // "555" with the built-in link.
  group->group_number = std::to_string(*n);
  const json* link = Index(*first, "kt_group_link", error);
  if (!link)
    return false;
  std::optional<std::string> url = base::JsonAs<std::string>(*link, error);
  if (!url)
    return false;
  group->group_link = *url;
  return true;
}

// Packages fetched in this process. FetchAppDetail has one caller thread; the lock keeps a second
// one (or a test's reset) from corrupting the map all the same.
std::mutex g_details_mutex;
std::map<std::string, AppDetail>& Details() {
  // Never deleted, so the map remains usable while static objects are destroyed at exit.
  static auto* details = new std::map<std::string, AppDetail>();
  return *details;
}

// "data"."apps".<package> of a server answer.
std::optional<AppDetail> ReadAppDetailAnswer(const std::string& body, const std::string& pkg) {
  std::optional<json> answer = base::ParseJson(body);
  if (!answer)
    return std::nullopt;
  const json* v = base::FindJsonMember(*answer, "data");
  if (v)
    v = base::FindJsonMember(*v, "apps");
  if (v)
    v = base::FindJsonMember(*v, pkg);
  AppDetail detail;
  std::string error;
  // A missing level and a malformed record both give nothing, which sends FetchAppDetail on to the
  // stored row.
  if (!v || !ParseAppDetailJson(*v, &detail, &error))
    return std::nullopt;
  return detail;
}

}  // namespace

FeedbackGroup DefaultFeedbackGroup() {
  const base::Deployment& d = base::GetDeployment();
  return {d.default_feedback_group_number, d.default_feedback_group_link};
}

std::optional<json> FetchPlvRecall(const std::string& cmd,
                                   const std::string& bid,
                                   const json& list_s) {
  const base::Deployment& d = base::GetDeployment();
  // Debug mode switches the host for recall queries; FetchAppDetail uses api_host in either mode.
  const std::string url =
      (base::ProductLocations::Instance().IsApiDebugMode() ? d.test_api_host : d.api_host) +
      kRecallPath;
  json request;
  request["condition"] = {{"bid", bid}, {"listS", list_s}};
  request["reqHead"] = {{"cmd", cmd}, {"requestId", ipc::NewGuidText()}};
  // Serialised once, because Content-Length must match the exact bytes that are sent.
  const std::string body = Dump(request);
  const std::vector<std::string> headers = {"Content-Type: application/json",
                                            fmt::format("Content-Length: {}", body.size()),
                                            fmt::format("Vov-Access-Businessid: {}", bid)};
  net::HttpResponse r = net::HttpPostWithHeaders(url, headers, body);
  if (Failed(r)) {
    NLOG("curl request fail, error_code: {}, http_code: {}", r.error_code, r.http_code);
    return std::nullopt;
  }
  std::string error;
  std::optional<json> response = base::ParseJson(r.body, &error);
  // Both the parse and the unwrapping write to `error`, so one log line serves either failure.
  const json* answer = response ? RecallAnswer(*response, &error) : nullptr;
  if (!answer) {
    NLOG("json parse fail, message: {}", error);
    return std::nullopt;
  }
  // Copies the answer out of `response`, which ends with this function. The value may be JSON
  // null, so callers must not take a result as proof of content.
  return *answer;
}

FeedbackGroup FetchFeedbackGroup(const std::string& scene) {
  FeedbackGroup group = DefaultFeedbackGroup();
  json list_s;
  // An empty scene is sent as the text "unkown", and the tests expect exactly that spelling.
  list_s["scene"]["repStr"] = json::array({scene.empty() ? std::string("unkown") : scene});
  list_s["error_code"]["repStr"] = json::array({"0"});
  std::optional<json> answer = FetchPlvRecall(kFeedbackCmd, kFeedbackBid, list_s);
  // FetchPlvRecall has already logged the reason, so nothing more is logged here.
  if (!answer)
    return group;
  std::string error;
  if (!ReadGroup(*answer, &group, &error))
    NLOG("FetchKTGroupCfg json parse error, {}", error);
  return group;
}

std::string AppDetailToJson(const AppDetail& detail) {
  // Keeps the keys in the order they are added; plain json would sort them, and the tests compare
  // the whole text.
  nlohmann::ordered_json j;
  j["pkg_name"] = detail.pkg_name;
  j["app_name"] = detail.app_name;
  j["icon"] = detail.icon;
  j["downloader_icon"] = detail.downloader_icon;
  j["game_type"] = detail.game_type;
  if (!detail.developer.empty())
    j["developer"] = detail.developer;
  return Dump(j);
}

bool ParseAppDetailJson(const json& j, AppDetail* out, std::string* error) {
  // Filled first and moved to *out at the end, so a record that fails halfway leaves the caller's
  // struct unchanged.
  AppDetail d;
  struct Text {
    const char* key;
    std::string* field;
  };
  for (const Text& t : {Text{"pkg_name", &d.pkg_name}, Text{"app_name", &d.app_name},
                        Text{"icon", &d.icon}, Text{"downloader_icon", &d.downloader_icon}}) {
    std::optional<std::string> value = base::JsonMember<std::string>(j, t.key, error);
    if (!value)
      return false;
    *t.field = std::move(*value);
  }
  std::optional<int64_t> game_type = base::JsonMember<int64_t>(j, "game_type", error);
  if (!game_type)
    return false;
  d.game_type = *game_type;
  // A null developer is treated like a missing one, but any other value that is not text fails the
  // whole record.
  if (const json* developer = base::FindJsonMember(j, "developer");
      developer && !developer->is_null()) {
    std::optional<std::string> value = base::JsonAs<std::string>(*developer, error);
    if (!value)
      return false;
    d.developer = std::move(*value);
  }
  *out = std::move(d);
  return true;
}

std::string AppDetailCacheKey(const std::string& pkg_name) {
  // The package com.zedmont.demo gives nimbrel.com.zedmont.demo.fetcher.cache.app_detail.
  return fmt::format("nimbrel.{}.fetcher.cache.app_detail", pkg_name);
}

std::optional<AppDetail> FetchAppDetail(const std::string& pkg_name) {
  {
    // The block ends the lock before the request goes out, so a slow server does not keep others
    // from the map.
    std::lock_guard<std::mutex> lock(g_details_mutex);
    auto it = Details().find(pkg_name);
    if (it != Details().end())
      return it->second;
  }
  // The package name is bound as a parameter, never spliced into the statement.
  config_table::ConfigTable table(config_table::UserDbFile(L"Configs.db"));
  const std::string key = AppDetailCacheKey(pkg_name);

  nlohmann::ordered_json request;
  request["pkg_name"] = pkg_name;
  request["env_info"] = env::EnvInfoToJson(env::CollectEnvInfo());
  net::HttpResponse r =
      net::HttpPost(base::GetDeployment().api_host + kAppDetailPath, Dump(request));
  if (!Failed(r)) {
    if (std::optional<AppDetail> detail = ReadAppDetailAnswer(r.body, pkg_name)) {
      // A row that cannot be written does not hold back the result: the detail is still kept in
      // memory and returned.
      table.SetConfig({key, AppDetailToJson(*detail), false, ""});
      std::lock_guard<std::mutex> lock(g_details_mutex);
      // Two threads that both missed the map may both get here; the later one replaces the entry.
      Details().insert_or_assign(pkg_name, *detail);
      return detail;
    }
  }

  // Reached when the request failed or its answer was unusable. What is found here is not put into
  // the map, so the next call tries the server again.
  std::optional<config_table::ConfigRecord> row = table.GetConfig(key);
  if (!row)
    return std::nullopt;
  std::optional<json> cached = base::ParseJson(row->value);
  AppDetail detail;
  std::string error;
  if (!cached || !ParseAppDetailJson(*cached, &detail, &error))
    return std::nullopt;
  return detail;
}

void ResetAppDetailCacheForTesting() {
  std::lock_guard<std::mutex> lock(g_details_mutex);
  Details().clear();
}

}  // namespace data
