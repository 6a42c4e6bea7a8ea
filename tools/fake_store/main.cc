// A stand-in for the product's store ("NimbrelStore.exe") for the demo and end-to-end tests.
//
//   NimbrelStore.exe [--from N] [--pseudo-protocol URL] [--silent ""]
//
// While it runs it holds the store's readiness mutex (through its IPC endpoint), and appends
// every pseudo-protocol URL it receives, from its command line or from message 10003, as one
// line to $NIMBREL_FAKE_STORE_LOG (default TEMP\Zedmont\Nimbrel\NimbrelStore.urls.log).
// $NIMBREL_FAKE_STORE_SCRIPT names a JSON file of steps run in order:
//   {"wait_ms": 500}
//   {"wait_for_file": "<host path>", "contains": "text", "timeout_ms": 30000}
//   {"send": 50002, "to": 10008, "data": {...}, "namespace": "global" | "local"}
//   {"answer_stop_download": true}   answer stop-download queries (as a download-only installer)
//   {"exit": 0}
// $NIMBREL_FAKE_STORE_READY_FILE, when set, is created once the store listens for messages.
// Without "exit" it keeps running until $NIMBREL_FAKE_STORE_LINGER_MS (default 3000) passed
// after the script, so that a launching installer can see it.
//
// App hand-over: with $NIMBREL_FAKE_STORE_APP_SCRIPT naming a JSON file, every received
// installAndNoticeDownloader or callAppAutoAdaptiveEnv URL makes the store report app states
// (message 50001) for the URL's pkgname, in order, like the real store downloading the app:
//   {"to": 10008, "namespace": "global" | "local", "app_id": "<report for another package>",
//    "states": [{"state": "app_downloading", "progress": "0.5", "delay_ms": 200,
//                "is_installing_engine": false, "app_type": 2, "engine_name": "MivoxApp"}, ...]}
// Without "namespace" a state goes to the global namespace, else to the local one. The store
// stays until every hand-over has been reported. Without the variable URLs are only logged.
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "src/common/base/json_reader.h"
#include "src/common/base/product_locations.h"
#include "src/common/ipc/client_type.h"
#include "src/common/ipc/ipc_context.h"
#include "src/common/ipc/ipc_packet.h"
#include "src/common/ipc/messages.h"
#include "src/kits/cmdline/cmdline.h"
#include "src/platform/paths.h"
#include "src/platform/process.h"
#include "src/platform/text.h"

namespace {

namespace fs = std::filesystem;
std::mutex g_log_mutex;

fs::path UrlLogPath() {
  if (const char* p = std::getenv("NIMBREL_FAKE_STORE_LOG"); p && *p)
    return p;
  auto& loc = base::ProductLocations::Instance();
  loc.Init(L"Nimbrel");
  auto host = platform::ToHostPath(
      platform::JoinWindowsPath(loc.GetTempFolder(base::kTempRoot), L"NimbrelStore.urls.log"));
  return host ? *host : fs::path("NimbrelStore.urls.log");
}

void RecordUrl(const std::string& url) {
  std::lock_guard<std::mutex> lock(g_log_mutex);
  std::ofstream(UrlLogPath(), std::ios::app) << url << "\n";
}

std::optional<nlohmann::json> ReadJsonFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string error;
  std::optional<nlohmann::json> parsed = base::ParseJson(text.str(), &error);
  if (!parsed)
    std::cerr << "fake store: bad script " << path << ": " << error << "\n";
  return parsed;
}

// The value of a query parameter of a pseudo-protocol URL (values are not encoded by the
// installer), or nothing.
std::optional<std::string> QueryValue(const std::string& url, const std::string& key) {
  const size_t q = url.find('?');
  if (q == std::string::npos)
    return std::nullopt;
  std::stringstream pairs(url.substr(q + 1));
  for (std::string pair; std::getline(pairs, pair, '&');) {
    const size_t eq = pair.find('=');
    if (eq != std::string::npos && pair.substr(0, eq) == key)
      return pair.substr(eq + 1);
  }
  return std::nullopt;
}

// Hand-overs still reporting; main waits for them before it ends.
struct AppRuns {
  std::mutex mutex;
  std::condition_variable cv;
  int running = 0;
};
AppRuns g_app_runs;

bool SendAppState(const nlohmann::json& script, const nlohmann::json& data) {
  auto& ipc = ipc::IpcContext::Instance();
  const int to = script.value("to", static_cast<int>(ipc::kClientInstaller));
  const std::string ns = script.value("namespace", "");
  auto send = [&](uint16_t flags) {
    return ipc.Send(ipc::IpcPacket::Make(ipc::kClientAppStore, to, ipc::kMsgAppState,
                                         ipc::Json::parse(data.dump()), false),
                    flags);
  };
  if (ns == "local")
    return send(ipc::kSendLocal);
  if (ns == "global")
    return send(ipc::kSendGlobal);
  return send(ipc::kSendGlobal) || send(ipc::kSendLocal);
}

void ReportAppStates(const nlohmann::json& script, const std::string& pkgname) {
  const std::string app_id = script.value("app_id", pkgname);
  for (const auto& step : script.value("states", nlohmann::json::array())) {
    std::this_thread::sleep_for(std::chrono::milliseconds(step.value("delay_ms", 0)));
    nlohmann::json data = {
        {"app_id", step.value("app_id", app_id)},
        {"state", step.value("state", "")},
        {"progress", step.value("progress", "0")},
        {"completed_size", step.value("completed_size", "0")},
        {"total_size", step.value("total_size", "0")},
        {"download_speed", step.value("download_speed", "0")},
        {"is_installing_engine", step.value("is_installing_engine", false)},
    };
    if (step.contains("app_type"))
      data["app_type"] = step["app_type"];
    if (step.contains("engine_name"))
      data["engine_name"] = step["engine_name"];
    const bool sent = SendAppState(script, data);
    std::cerr << "fake store: app state " << data["state"].get<std::string>() << " for "
              << data["app_id"].get<std::string>() << (sent ? "" : " (failed)") << "\n";
  }
}

// A URL that hands an app over starts the scripted reports for its package.
void OnUrl(const std::string& url) {
  RecordUrl(url);
  const char* path = std::getenv("NIMBREL_FAKE_STORE_APP_SCRIPT");
  if (!path || !*path)
    return;
  if (url.find("/installAndNoticeDownloader?") == std::string::npos &&
      url.find("/callAppAutoAdaptiveEnv?") == std::string::npos)
    return;
  std::optional<std::string> pkgname = QueryValue(url, "pkgname");
  std::optional<nlohmann::json> script = ReadJsonFile(path);
  if (!pkgname || !script || !script->is_object())
    return;
  {
    std::lock_guard<std::mutex> lock(g_app_runs.mutex);
    ++g_app_runs.running;
  }
  std::thread([script = std::move(*script), pkg = *pkgname] {
    try {
      ReportAppStates(script, pkg);
    } catch (const nlohmann::json::exception& e) {
      std::cerr << "fake store: bad app script: " << e.what() << "\n";
    }
    std::lock_guard<std::mutex> lock(g_app_runs.mutex);
    --g_app_runs.running;
    g_app_runs.cv.notify_all();
  }).detach();
}

void WaitForAppRuns() {
  std::unique_lock<std::mutex> lock(g_app_runs.mutex);
  g_app_runs.cv.wait(lock, [] { return g_app_runs.running == 0; });
}

bool FileContains(const fs::path& file, const std::string& text) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str().find(text) != std::string::npos;
}

void RunStep(const nlohmann::json& step) {
  auto& ipc = ipc::IpcContext::Instance();
  if (step.contains("wait_ms")) {
    std::this_thread::sleep_for(std::chrono::milliseconds(step["wait_ms"].get<int>()));
  } else if (step.contains("wait_for_file")) {
    fs::path file = step["wait_for_file"].get<std::string>();
    std::string text = step.value("contains", "");
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(step.value("timeout_ms", 30000));
    while (std::chrono::steady_clock::now() < deadline && !FileContains(file, text)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  } else if (step.contains("send")) {
    ipc::IpcPacket packet =
        ipc::IpcPacket::Make(ipc::kClientAppStore, step.value("to", 10008), step["send"].get<int>(),
                             ipc::Json::parse(step["data"].dump()), false);
    uint16_t flags =
        step.value("namespace", "global") == "local" ? ipc::kSendLocal : ipc::kSendGlobal;
    bool sent = ipc.Send(std::move(packet), flags);
    std::cerr << "fake store: sent " << step["send"] << (sent ? "" : " (failed)") << "\n";
  } else if (step.contains("exit")) {
    ipc.Stop();
    std::exit(step["exit"].get<int>());
  }
}

}  // namespace

int main(int argc, char** argv) {
  cmdline::Parser parser;
  parser.Add("from", cmdline::Type::kString);
  parser.Add("pseudo-protocol", cmdline::Type::kString);
  parser.Add("silent", cmdline::Type::kString);
  parser.Add("launch-proc-name", cmdline::Type::kString);
  parser.Parse(argc, argv);

  auto& ipc = ipc::IpcContext::Instance();
  ipc.RegisterHandler(ipc::kMsgStoreUrl, [](const ipc::IpcPacket& packet) {
    if (packet.data.contains("content") && packet.data["content"].is_string()) {
      OnUrl(packet.data["content"].get<std::string>());
    }
    return true;
  });
  // Like the real store: the global namespace when it runs elevated, which the owner of the
  // prefix does.
  ipc.Init(ipc::kClientAppStore);
  if (const char* ready = std::getenv("NIMBREL_FAKE_STORE_READY_FILE"); ready && *ready) {
    std::ofstream(ready) << platform::GetCurrentProcessId() << "\n";
  }
  if (auto url = parser.GetString("pseudo-protocol"))
    OnUrl(*url);

  nlohmann::json script = nlohmann::json::array();
  if (const char* path = std::getenv("NIMBREL_FAKE_STORE_SCRIPT"); path && *path) {
    std::optional<nlohmann::json> parsed = ReadJsonFile(path);
    if (!parsed)
      return 2;
    script = std::move(*parsed);
  }
  for (const auto& step : script)
    RunStep(step);
  WaitForAppRuns();
  int linger = 3000;
  if (const char* l = std::getenv("NIMBREL_FAKE_STORE_LINGER_MS"); l && *l)
    linger = std::atoi(l);
  std::this_thread::sleep_for(std::chrono::milliseconds(linger));
  // A hand-over that arrived while lingering is reported to its end as well.
  WaitForAppRuns();
  ipc.Stop();
  return 0;
}
