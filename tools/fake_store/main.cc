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
#include <unistd.h>

#include <chrono>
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
#include "src/kits/cmdline/cmdline.h"
#include "src/platform/paths.h"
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
      RecordUrl(packet.data["content"].get<std::string>());
    }
    return true;
  });
  // Like the real store: the global namespace when it runs elevated, which the owner of the
  // prefix does.
  ipc.Init(ipc::kClientAppStore);
  if (const char* ready = std::getenv("NIMBREL_FAKE_STORE_READY_FILE"); ready && *ready) {
    std::ofstream(ready) << getpid() << "\n";
  }
  if (auto url = parser.GetString("pseudo-protocol"))
    RecordUrl(*url);

  nlohmann::json script = nlohmann::json::array();
  if (const char* path = std::getenv("NIMBREL_FAKE_STORE_SCRIPT"); path && *path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    std::optional<nlohmann::json> parsed = base::ParseJson(text.str(), &error);
    if (!parsed) {
      std::cerr << "fake store: bad script: " << error << "\n";
      return 2;
    }
    script = std::move(*parsed);
  }
  for (const auto& step : script)
    RunStep(step);
  int linger = 3000;
  if (const char* l = std::getenv("NIMBREL_FAKE_STORE_LINGER_MS"); l && *l)
    linger = std::atoi(l);
  std::this_thread::sleep_for(std::chrono::milliseconds(linger));
  ipc.Stop();
  return 0;
}
