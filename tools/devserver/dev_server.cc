/*
 * Serves canned API answers, uploads and static files out of one root folder, over an HTTPS and a
 * plain HTTP listener. Start loads the CA, writes missing defaults, registers routes, binds both
 * ports, runs each listener on its own thread and writes the run files last. A request is logged
 * first, then matched against the scenario; the normal answer is given only when ApplyOverride has
 * not answered already. Response files are read on each request, so an edit shows in the next
 * answer. Both listeners share the log, the scenario and the stop flag.
 */
#include "tools/devserver/dev_server.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "tools/devserver/demo_content.h"
#include "tools/devserver/static_files.h"

namespace devserver {

namespace {

constexpr int kWorkerThreads = 64;  // stalled transfers must not starve other clients

// The response is a file name under responses/ without its .json ending.
struct Endpoint {
  const char* path;
  const char* response;
};
constexpr Endpoint kEndpoints[] = {
    {"/v3/pcplv_client_update", "client_update"},
    {"/pc_plv/pcplv_get_downloader_policy", "downloader_policy"},
    {"/pcplvopen/pcplv_recall", "recall"},
    {"/pc_plv_client/pcplv_get_app_detail", "app_detail"},
};

// Pairs of file name and text, used only for files that do not exist yet. "upload" has no entry
// among the endpoints because Upload answers with it after storing the file.
const char* kDefaultResponses[][2] = {
    {"client_update", R"({"code":0,"data":{"version":"1.0.0.0","components":[]}})"},
    {"downloader_policy",
     R"({"msg":"SUCCESS","data":{"need_update":0,"policy_id":0,"supply_id":0,"download_url":""}})"},
    {"recall",
     R"({"queue":[{"items":[{"fieldS":{"content":"[{\"kt_number\":123456789,\"kt_group_link\":\"https://support.example.com/join?group=123456789\"}]"}}]}]})"},
    {"app_detail", kDemoAppCatalogue},
    {"upload", R"({"code":0,"msg":"SUCCESS"})"},
};

// A file that cannot be opened reads as empty text, the same as an empty file. WriteRunFiles
// relies on this for its first run, when no deployment.json exists.
std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return {};
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A relative path that stays inside its folder: no root, no "..", no empty segment.
std::optional<std::filesystem::path> Confine(const std::filesystem::path& dir,
                                             const std::string& relative) {
  // The leading slash must go: joining a folder with an absolute path drops the folder, so
  // "/etc/x" would replace it. A backslash is a separator on some platforms, and a NUL would end
  // the name early in system calls.
  if (relative.empty() || relative.front() == '/' || relative.find('\0') != std::string::npos ||
      relative.find('\\') != std::string::npos)
    return std::nullopt;
  std::filesystem::path rel(relative);
  // Whole components are compared, so "a..b" passes and "a/../b" does not. A trailing slash yields
  // an empty last component, which refuses "logs/".
  for (const auto& part : rel) {
    if (part == ".." || part == "." || part.empty())
      return std::nullopt;
  }
  return dir / rel;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path tmp = path;
  // The suffix is appended to the full name, "ports.json" giving "ports.json.tmp". The temporary
  // file thus sits in the target's folder, and the rename does not cross file systems.
  tmp += ".tmp";
  {
    // The inner scope closes the stream before the rename.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out)
      return false;
    out << text;
    // Small texts sit in the stream's buffer until now, so a full disk may show only at the flush.
    if (!out.flush())
      return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

// The log and the scenario read options_, not the moved-from parameter, which requires options_ to
// be declared before them. They get the root as the caller gave it; Start makes it absolute later.
DevServer::DevServer(Options options)
    : options_(std::move(options)),
      log_(options_.root / "requests.jsonl"),
      scenario_(options_.root / "scenario.json") {}

// Destroying a thread that is still joinable ends the process, so the threads are joined here even
// if nobody called Stop. After an earlier Stop there is nothing left to join.
DevServer::~DevServer() {
  Stop();
}

void DevServer::WriteDefaults() const {
  std::error_code ec;
  std::filesystem::create_directories(options_.root / "responses", ec);
  std::filesystem::create_directories(options_.root / "files", ec);
  std::filesystem::create_directories(options_.root / "uploads", ec);
  for (const auto& [name, text] : kDefaultResponses) {
    auto file = options_.root / "responses" / (std::string(name) + ".json");
    // An existing file is kept, so edited responses survive a restart.
    if (!std::filesystem::exists(file))
      WriteFileAtomically(file, std::string(text) + "\n");
  }
  WriteDemoIcons(options_.root / "files");
}

// Copies the text up to each "{{", then either the value of the first matching key or a single
// brace. Inserted values are not scanned again.
std::string SubstitutePlaceholders(std::string_view text,
                                   const std::vector<std::pair<std::string, std::string>>& values) {
  // One pass into a new string: replacing in place moves the rest of a large answer once per
  // placeholder.
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find("{{", pos);
    if (open == std::string_view::npos)
      break;
    out.append(text.substr(pos, open - pos));
    const auto match = std::find_if(values.begin(), values.end(), [&](const auto& v) {
      return text.substr(open).starts_with(v.first);
    });
    if (match == values.end()) {
      out.push_back('{');
      pos = open + 1;
    } else {
      out.append(match->second);
      pos = open + match->first.size();
    }
  }
  // Copies the tail after the last "{{"; it is empty when the text ends in a placeholder.
  out.append(text.substr(std::min(pos, text.size())));
  return out;
}

// The ports are known only after Start has bound them, which happens before either listener takes
// requests.
std::string DevServer::ResponseText(const std::string& name) const {
  return SubstitutePlaceholders(
      ReadText(options_.root / "responses" / (name + ".json")),
      {{"{{https}}", "https://" + options_.host + ":" + std::to_string(https_port_)},
       {"{{http}}", "http://" + options_.host + ":" + std::to_string(http_port_)}});
}

// The error pointer is written without a check, so it must not be null. After a late failure the
// threads may already run; Stop or the destructor ends them.
bool DevServer::Start(std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(options_.root, ec);
  // The path goes into deployment.json as part of ca_bundle, where it must hold for processes with
  // another working folder.
  options_.root = std::filesystem::absolute(options_.root);
  ca_ = LoadOrCreateCa(options_.root, error);
  if (!ca_.cert)
    return false;
  server_cert_ = IssueServerCert(ca_, error);
  if (!server_cert_.cert)
    return false;
  WriteDefaults();

  https_ = std::make_unique<httplib::SSLServer>(server_cert_.cert.get(), server_cert_.key.get());
  http_ = std::make_unique<httplib::Server>();
  if (!https_->is_valid()) {
    *error = "TLS server setup failed";
    return false;
  }
  // Answers go out in several writes (TLS records, headers then body): without TCP_NODELAY each
  // response waits for the peer's delayed ACK, about 40 ms. Accepted sockets inherit it.
  https_->set_tcp_nodelay(true);
  http_->set_tcp_nodelay(true);
  // The handlers are in place before the listeners start, so no request meets a half-filled route
  // table.
  Route(*https_, "https");
  Route(*http_, "http");
  // A fixed port yields itself or -1, and port 0 yields the port the system chose or -1. One check
  // for values up to 0 therefore covers both ways of binding.
  https_port_ =
      options_.https_port
          ? (https_->bind_to_port(options_.host, options_.https_port) ? options_.https_port : -1)
          : https_->bind_to_any_port(options_.host);
  http_port_ =
      options_.http_port
          ? (http_->bind_to_port(options_.host, options_.http_port) ? options_.http_port : -1)
          : http_->bind_to_any_port(options_.host);
  if (https_port_ <= 0 || http_port_ <= 0) {
    *error = "cannot bind the HTTPS or HTTP port";
    return false;
  }
  collector_ =
      StartCollector(options_.root, options_.host, options_.collector_port, &collector_note_);
  // The collector is optional: without one the reason is printed and the start goes on.
  if (!collector_)
    std::cout << "collector: none (" << collector_note_ << ")" << std::endl;
  // listen_after_bind blocks until stop(), hence a thread for each listener.
  https_thread_ = std::thread([this] { https_->listen_after_bind(); });
  http_thread_ = std::thread([this] { http_->listen_after_bind(); });
  // stop() is a no-op for a server whose loop has not started yet: wait for both loops.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!https_->is_running() || !http_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      *error = "servers did not start listening";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return WriteRunFiles(error);
}

bool DevServer::WriteRunFiles(std::string* error) const {
  std::string base = "https://" + options_.host + ":" + std::to_string(https_port_);
  // Keys that others put into deployment.json (publisher key, ...) are kept.
  nlohmann::json deployment =
      nlohmann::json::parse(ReadText(options_.root / "deployment.json"), nullptr,
                            /*allow_exceptions=*/false);
  // A missing or malformed file parses to a discarded value, which is not an object, so the
  // settings start out empty.
  if (!deployment.is_object())
    deployment = nlohmann::json::object();
  for (const char* key :
       {"api_host", "test_api_host", "log_host", "test_log_host", "feedback_host"})
    deployment[key] = base;
  deployment["ca_bundle"] = (options_.root / "ca.pem").string();
#ifdef NIMBREL_DEV_PUBLISHER_PUBKEY
  // Successors signed with the development publisher key (dev_publisher_key.pem) verify.
  if (!deployment.contains("publisher_public_key_pem")) {
    std::string pem = ReadText(NIMBREL_DEV_PUBLISHER_PUBKEY);
    if (!pem.empty())
      deployment["publisher_public_key_pem"] = pem;
  }
#endif
  nlohmann::json ports = {{"https", https_port_}, {"http", http_port_}};
  if (collector_) {
    // The keys need a named variable: items() refers to its object and would outlive a temporary.
    // They are copied after the hosts, so a collector value wins over one set above under the same
    // name.
    nlohmann::json keys = collector_->DeploymentKeys();
    for (auto& [key, value] : keys.items())
      deployment[key] = value;
    ports["collector"] = collector_->port();
  }
  // ports.json is written second, and only if deployment.json was stored.
  if (!WriteFileAtomically(options_.root / "deployment.json", deployment.dump(2) + "\n") ||
      !WriteFileAtomically(options_.root / "ports.json", ports.dump() + "\n")) {
    *error = "cannot write deployment.json or ports.json";
    return false;
  }
  return true;
}

// The flag is set first so that handlers sleeping in a scenario delay wake up; otherwise the joins
// would wait for them. The pointer checks cover a Start that failed early. Nothing resets the
// flag, so serving again takes a new DevServer.
void DevServer::Stop() {
  stopping_ = true;
  if (https_)
    https_->stop();
  if (http_)
    http_->stop();
  if (https_thread_.joinable())
    https_thread_.join();
  if (http_thread_.joinable())
    http_thread_.join();
  collector_.reset();
}

// Runs once for each listener. The handlers outlive this call, so they capture the scheme and the
// response name by value.
void DevServer::Route(httplib::Server& server, const std::string& scheme) {
  // Each listener gets its own pool, which httplib owns and deletes.
  server.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  for (const auto& ep : kEndpoints) {
    std::string response = ep.response;
    server.Post(ep.path,
                [this, scheme, response](const httplib::Request& req, httplib::Response& res) {
                  Api(scheme, response, req, res);
                });
  }
  server.Post("/upload/callback_log",
              [this, scheme](const httplib::Request& req, httplib::Response& res) {
                Upload(scheme, req, res);
              });
  server.Get("/files/(.+)", [this, scheme](const httplib::Request& req, httplib::Response& res) {
    Files(scheme, req, res);
  });
  auto unknown = [this, scheme](const httplib::Request& req, httplib::Response& res) {
    log_.Append(scheme, req);
    ScenarioAction action = scenario_.Match(req.method, req.path);
    if (ApplyOverride(action, res))
      return;
    res.status = 404;
    res.set_content("not found", "text/plain");
  };
  // httplib takes the first pattern that matches, so the catch-alls must be registered last. A GET
  // to an API path also ends here, as those paths take POST only.
  server.Get(".*", unknown);
  server.Post(".*", unknown);
  server.Put(".*", unknown);
  server.Delete(".*", unknown);
}

bool DevServer::ApplyOverride(const ScenarioAction& action, httplib::Response& res) {
  if (action.delay_ms > 0)
    InterruptibleSleep(action.delay_ms, stopping_);
  // Headers are added even when the rule sets no status or body, so a rule can decorate the normal
  // answer.
  for (const auto& [name, value] : action.headers)
    res.headers.emplace(name, value);
  if (!action.status && !action.body && !action.body_file)
    return false;
  // A body without a status goes out as 200, and a status without a body has an empty one.
  res.status = action.status.value_or(200);
  std::string body = action.body.value_or("");
  // The file wins over an inline body; a path that Confine refuses leaves the inline body in
  // place.
  if (action.body_file) {
    if (auto file = Confine(options_.root, *action.body_file))
      body = ReadText(*file);
  }
  if (action.close_after >= 0 && static_cast<size_t>(action.close_after) < body.size()) {
    // The headers promise the whole body; the connection drops after close_after bytes.
    auto text = std::make_shared<const std::string>(std::move(body));
    const size_t cut = static_cast<size_t>(action.close_after);
    // With "abcdefgh" and close_after 3, the length promised is 8. The first call writes "abc";
    // the next has offset 3, returns false, and httplib drops the connection. The body is shared
    // because the provider runs after this method has returned.
    res.set_content_provider(text->size(), action.content_type,
                             [text, cut](size_t offset, size_t, httplib::DataSink& sink) {
                               return offset < cut &&
                                      sink.write(text->data() + offset, cut - offset);
                             });
    return true;
  }
  res.set_content(body, action.content_type);
  return true;
}

void DevServer::Api(const std::string& scheme,
                    const std::string& response_name,
                    const httplib::Request& req,
                    httplib::Response& res) {
  log_.Append(scheme, req);
  // Asked once per request, since rules with "times" count the requests they match.
  ScenarioAction action = scenario_.Match(req.method, req.path);
  if (ApplyOverride(action, res))
    return;
  res.status = 200;
  std::string text = ResponseText(response_name);
  // The app detail file is a catalogue: the answer names the requested package only.
  if (response_name == "app_detail")
    text = AppDetailAnswer(text, req.body);
  res.set_content(text, "application/json");
}

void DevServer::Upload(const std::string& scheme,
                       const httplib::Request& req,
                       httplib::Response& res) {
  log_.Append(scheme, req);
  ScenarioAction action = scenario_.Match(req.method, req.path);
  if (ApplyOverride(action, res))
    return;
  // A missing parameter reads as empty text, which Confine refuses, so it ends in the 400 below.
  auto target = Confine(options_.root / "uploads", req.get_param_value("remote_path"));
  if (!target || !req.has_file("file")) {
    res.status = 400;
    res.set_content(R"({"code":1,"msg":"bad upload"})", "application/json");
    return;
  }
  std::error_code ec;
  // A failure here needs no check of its own: the write that follows fails too and answers 500.
  std::filesystem::create_directories(target->parent_path(), ec);
  if (!WriteFileAtomically(*target, req.get_file_value("file").content)) {
    res.status = 500;
    res.set_content(R"({"code":1,"msg":"store failed"})", "application/json");
    return;
  }
  res.status = 200;
  res.set_content(ResponseText("upload"), "application/json");
}

void DevServer::Files(const std::string& scheme,
                      const httplib::Request& req,
                      httplib::Response& res) {
  log_.Append(scheme, req);
  // Ranges are answered here (If-Range included), not by the library.
  const_cast<httplib::Request&>(req).ranges.clear();
  ScenarioAction action = scenario_.Match(req.method, req.path);
  if (ApplyOverride(action, res))
    return;
  // The path is already percent-decoded at this point, so Confine judges the real name.
  auto file = Confine(options_.root / "files", req.matches[1].str());
  if (!file) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  // The action goes along because its transfer faults, such as close_after without a body, are
  // applied while the file is sent.
  ServeFile(*file, req, res, action, stopping_);
}

}  // namespace devserver
