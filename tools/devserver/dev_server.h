#pragma once
// The reference server: API endpoints answered from DIR/responses/*.json, log upload into
// DIR/uploads/, static files from DIR/files/, over HTTPS (own CA) and plain HTTP.
#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tools/devserver/certs.h"
#include "tools/devserver/collector_hook.h"
#include "tools/devserver/request_log.h"
#include "tools/devserver/scenario.h"

namespace devserver {

// "{{https}}", "{{http}}"... replaced by their values in one pass; other text stays as it is.
std::string SubstitutePlaceholders(std::string_view text,
                                   const std::vector<std::pair<std::string, std::string>>& values);

struct Options {
  std::filesystem::path root;
  std::string host = "127.0.0.1";
  int https_port = 0;  // 0: any free port
  int http_port = 0;
  int collector_port = 0;
};

class DevServer {
 public:
  explicit DevServer(Options options);
  ~DevServer();

  // Binds both ports, writes ca.pem, the default responses, deployment.json and ports.json,
  // and starts serving. False with *error on failure.
  bool Start(std::string* error);
  void Stop();

  int https_port() const { return https_port_; }
  int http_port() const { return http_port_; }
  int collector_port() const { return collector_ ? collector_->port() : 0; }

 private:
  void Route(httplib::Server& server, const std::string& scheme);
  void Api(const std::string& scheme,
           const std::string& response_name,
           const httplib::Request& req,
           httplib::Response& res);
  void Upload(const std::string& scheme, const httplib::Request& req, httplib::Response& res);
  void Files(const std::string& scheme, const httplib::Request& req, httplib::Response& res);
  // Applies delay and status/body overrides; true when the override answered the request.
  bool ApplyOverride(const ScenarioAction& action, httplib::Response& res);
  std::string ResponseText(const std::string& name) const;
  void WriteDefaults() const;
  bool WriteRunFiles(std::string* error) const;

  Options options_;
  KeyPair ca_;
  KeyPair server_cert_;
  std::unique_ptr<httplib::SSLServer> https_;
  std::unique_ptr<httplib::Server> http_;
  std::unique_ptr<CollectorHandle> collector_;
  std::string collector_note_;
  std::thread https_thread_;
  std::thread http_thread_;
  int https_port_ = 0;
  int http_port_ = 0;
  std::atomic<bool> stopping_{false};
  RequestLog log_;
  Scenario scenario_;
};

// Writes text to path through a temporary file and a rename, so readers never see half a file.
bool WriteFileAtomically(const std::filesystem::path& path, const std::string& text);

}  // namespace devserver
