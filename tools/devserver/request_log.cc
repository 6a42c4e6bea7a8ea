/*
 * Turns each request passed to Append into one JSON line at the end of the log file. Append cuts
 * the query out of the raw target and gives it to QueryParams, which decodes names and values
 * through DecodeComponent; multipart contents are digested by Md5Hex. The record is complete
 * before the mutex is taken, so requests wait for each other only during the file write.
 */
#include "tools/devserver/request_log.h"

#include <openssl/evp.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

namespace devserver {

std::string Md5Hex(const std::string& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

namespace {

// Turns "a%2Fb+c" into "a/b c". A '%' without two hex digits after it is copied as it stands,
// which also keeps std::stoi from throwing.
std::string DecodeComponent(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out.push_back(' ');
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// Parameters of the query string only (the library also mixes in form bodies).
nlohmann::json QueryParams(const std::string& query) {
  nlohmann::json params = nlohmann::json::object();
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos)
      end = query.size();
    std::string pair = query.substr(start, end - start);
    size_t eq = pair.find('=');
    if (!pair.empty()) {
      // Splitting comes before decoding, so an encoded '&' or '=' stays inside its value. A
      // repeated name keeps its last value and a bare name gets an empty one: "a=1&a=2&b" gives
      // a="2" and b="".
      params[DecodeComponent(pair.substr(0, eq))] =
          eq == std::string::npos ? "" : DecodeComponent(pair.substr(eq + 1));
    }
    start = end + 1;
  }
  return params;
}

}  // namespace

void RequestLog::Append(const std::string& scheme, const httplib::Request& req) {
  nlohmann::json j;
  j["time_ms"] = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  j["scheme"] = scheme;
  j["method"] = req.method;
  j["path"] = req.path;
  size_t q = req.target.find('?');
  std::string query = q == std::string::npos ? "" : req.target.substr(q + 1);
  j["query"] = query;
  j["params"] = QueryParams(query);
  // Repeated headers are kept in order, joined as one list per name.
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [k, v] : req.headers) {
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT")
      continue;
    headers[k] = headers.contains(k) ? headers[k].get<std::string>() + ", " + v : v;
  }
  j["headers"] = headers;
  if (req.is_multipart_form_data()) {
    nlohmann::json form = nlohmann::json::array();
    for (const auto& [name, part] : req.files) {
      nlohmann::json p = {{"name", name},
                          {"filename", part.filename},
                          {"content_type", part.content_type},
                          {"size", part.content.size()},
                          {"md5", Md5Hex(part.content)}};
      if (part.filename.empty())
        p["content"] = part.content;
      form.push_back(p);
    }
    j["form"] = form;
    j["body"] = "";
  } else {
    j["body"] = req.body;
  }
  // Bodies may hold bytes that are not UTF-8, on which a strict dump would throw; here they become
  // replacement characters. Line breaks inside strings are escaped, so a record stays on one line.
  std::string line = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  // Declared after the lock, the stream is flushed and closed before the mutex is released, so
  // lines of concurrent requests do not mix.
  std::ofstream out(file_, std::ios::binary | std::ios::app);
  out << line;
}

}  // namespace devserver
