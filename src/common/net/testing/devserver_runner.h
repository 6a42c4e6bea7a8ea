#pragma once
// Starts the real devserver binary on 127.0.0.1 (any ports) in its own root folder for a test.
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "src/platform/process.h"
#include "src/testing/test_support.h"

namespace net::testing {

class DevServerProcess {
 public:
  // Starts the binary with --root root and waits for root/ports.json.
  explicit DevServerProcess(std::filesystem::path root);
  ~DevServerProcess();

  bool ok() const { return https_port_ > 0; }
  int https_port() const { return https_port_; }
  int http_port() const { return http_port_; }
  std::string https_base() const;
  std::string http_base() const;
  const std::filesystem::path& root() const { return root_; }

  void WriteScenario(const std::string& json) const;
  void WriteFile(const std::string& relative, const std::string& bytes) const;
  // Every request logged so far, oldest first.
  std::vector<nlohmann::json> Requests() const;

 private:
  std::filesystem::path root_;
  std::unique_ptr<platform::Process> process_;
  int https_port_ = 0;
  int http_port_ = 0;
};

// A TCP port on 127.0.0.1 that nothing listens on (bound, then released).
using ::testing_support::ClosedPort;

}  // namespace net::testing
