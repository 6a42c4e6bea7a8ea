/*
 * Picks the action for a request from a rules file that is read again each time. Match tests the
 * rules in order with PathMatches and converts the first usable one with ToAction. The mutex
 * guards the remembered text and the use counters, which are indexed by rule position and so are
 * valid only for that text.
 */
#include "tools/devserver/scenario.h"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace devserver {

namespace {

bool PathMatches(const std::string& pattern, const std::string& path) {
  // A lone "*" compares zero characters and so matches every path.
  if (!pattern.empty() && pattern.back() == '*')
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  return pattern == path;
}

ScenarioAction ToAction(const nlohmann::json& rule) {
  ScenarioAction a;
  if (rule.contains("status"))
    a.status = rule["status"].get<int>();
  if (rule.contains("body"))
    a.body = rule["body"].get<std::string>();
  if (rule.contains("body_file"))
    a.body_file = rule["body_file"].get<std::string>();
  a.content_type = rule.value("content_type", a.content_type);
  if (rule.contains("headers")) {
    for (const auto& h : rule["headers"])
      a.headers.emplace_back(h.at(0), h.at(1));
  }
  a.delay_ms = rule.value("delay_ms", 0);
  a.close_after = rule.value("close_after", -1LL);
  a.stall_after = rule.value("stall_after", -1LL);
  a.stall_ms = rule.value("stall_ms", 0);
  a.corrupt = rule.value("corrupt", false);
  a.chunked = rule.value("chunked", false);
  a.no_ranges = rule.value("no_ranges", false);
  return a;
}

}  // namespace

ScenarioAction Scenario::Match(const std::string& method, const std::string& path) {
  std::string text;
  if (std::ifstream in(file_, std::ios::binary); in) {
    std::stringstream ss;
    ss << in.rdbuf();
    text = ss.str();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Any byte difference counts, even whitespace; deleting the file empties the text and so
  // restarts the counters too.
  if (text != last_text_) {
    last_text_ = text;
    used_.clear();
  }
  if (text.empty())
    return {};
  try {
    nlohmann::json j = nlohmann::json::parse(text);
    const auto& rules = j.at("rules");
    used_.resize(rules.size(), 0);
    for (size_t i = 0; i < rules.size(); ++i) {
      const auto& rule = rules[i];
      if (!PathMatches(rule.value("path", std::string("*")), path))
        continue;
      if (rule.contains("method") && rule["method"].get<std::string>() != method)
        continue;
      // With "times": 2 the rule applies while its counter is 0 or 1; after that it is skipped and
      // later rules get their turn.
      if (rule.contains("times") && used_[i] >= rule["times"].get<int>())
        continue;
      ++used_[i];
      return ToAction(rule);
    }
  } catch (const nlohmann::json::exception& e) {
    // Bad JSON, a missing "rules" or a wrongly typed value ends here, and the request gets the
    // default action.
    std::cerr << "scenario.json ignored: " << e.what() << std::endl;
  }
  return {};
}

}  // namespace devserver
