#pragma once
// Small pieces of server data for the windows: the support group behind the feedback entries and
// the details of the Android app an app-install window installs.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace data {

struct FeedbackGroup {
  std::string group_number;  // decimal text
  std::string group_link;    // URL
};

struct AppDetail {
  std::string pkg_name;
  std::string app_name;
  std::string icon;
  std::string downloader_icon;
  int64_t game_type = 0;
  std::string developer;  // omitted from the JSON form when empty
  bool operator==(const AppDetail&) const = default;
};

// The deployment's built-in group.
FeedbackGroup DefaultFeedbackGroup();

// The recall answer ("queue"[0]["items"][0]["fieldS"]) of the query, or nothing.
std::optional<nlohmann::json> FetchPlvRecall(const std::string& cmd,
                                             const std::string& bid,
                                             const nlohmann::json& list_s);
// The server's group, each value falling back to the built-in one.
FeedbackGroup FetchFeedbackGroup(const std::string& scene);
// From the server (then cached), else the Configs.db row, else nothing. One thread only.
std::optional<AppDetail> FetchAppDetail(const std::string& pkg_name);

// Compact JSON with "pkg_name", "app_name", "icon", "downloader_icon", "game_type" and, when not
// empty, "developer".
std::string AppDetailToJson(const AppDetail& detail);
// Reads that form: every key but "developer" required, texts as texts, "game_type" a number.
// False with the parser's message otherwise.
bool ParseAppDetailJson(const nlohmann::json& j, AppDetail* out, std::string* error);

// Cache row key of a package in Configs.db.
std::string AppDetailCacheKey(const std::string& pkg_name);

// Tests: forget the packages fetched so far in this process.
void ResetAppDetailCacheForTesting();

}  // namespace data
