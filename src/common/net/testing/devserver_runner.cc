/*
 * Runs the devserver binary as a child process and exchanges data with it through files under one
 * root folder. The child reports its ports in ports.json and logs requests to requests.jsonl,
 * while tests write scenario.json and other files for it. The constructor blocks until the ports
 * are known, the child exits or the deadline passes, so callers check ok() before they use the
 * base URLs.
 */
#include "src/common/net/testing/devserver_runner.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "src/platform/paths.h"
#include "src/platform/text.h"
#include "src/testing/test_support.h"

namespace net::testing {

DevServerProcess::DevServerProcess(std::filesystem::path root) : root_(std::move(root)) {
  std::filesystem::create_directories(root_);
  // A ports.json left in the same root by an earlier run would be taken for this child's ports, so
  // it goes before the start.
  std::filesystem::remove(root_ / "ports.json");
  std::wstring exe = platform::ToWindowsPath(NIMBREL_DEVSERVER);
  // The devserver is a host program: its --root is a host path.
  std::wstring command = platform::QuoteArgument(exe) + L" --root " +
                         platform::QuoteArgument(platform::Utf8ToWide(root_.string())) +
                         L" --port 0";
  platform::StartOptions options;
  options.hide_output = true;
  uint32_t error = 0;
  process_ = platform::StartProcess(exe, command, options, &error);
  if (!process_)
    return;
  // Sanitizer builds start slowly; 30 s is far above a normal start.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = testing_support::ReadFileText(root_ / "ports.json");
    if (!text.empty()) {
      // With exceptions off, a half-written file parses to a discarded value; is_object() is then
      // false and the loop reads the file again.
      auto j = nlohmann::json::parse(text, nullptr, false);
      if (j.is_object()) {
        https_port_ = j.value("https", 0);
        http_port_ = j.value("http", 0);
        return;
      }
    }
    // This wait is also the polling interval: at most 20 ms between reads, and an exit of the
    // child ends it early with both ports still 0.
    if (process_->Wait(std::chrono::milliseconds(20)))
      return;  // exited early
  }
}

DevServerProcess::~DevServerProcess() {
  if (process_) {
    process_->Terminate();
    process_->Wait(std::chrono::seconds(10));
  }
}

std::string DevServerProcess::https_base() const {
  return "https://127.0.0.1:" + std::to_string(https_port_);
}

std::string DevServerProcess::http_base() const {
  return "http://127.0.0.1:" + std::to_string(http_port_);
}

void DevServerProcess::WriteScenario(const std::string& json) const {
  WriteFile("scenario.json", json);
}

void DevServerProcess::WriteFile(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path path = root_ / relative;
  // The relative path may name subfolders, and an ofstream does not create missing ones.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<nlohmann::json> DevServerProcess::Requests() const {
  std::vector<nlohmann::json> out;
  std::istringstream in(testing_support::ReadFileText(root_ / "requests.jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty())
      out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

}  // namespace net::testing
