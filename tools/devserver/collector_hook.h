#pragma once
// Starts the TCP event collector beside the HTTP servers when it is built in (collector_on.cc);
// otherwise collector_off.cc reports that none runs.
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

namespace devserver {

class CollectorHandle {
 public:
  virtual ~CollectorHandle() = default;
  virtual int port() const = 0;
  // Deployment keys the installer needs to reach this collector (host, port, keys).
  virtual nlohmann::json DeploymentKeys() const = 0;
};

// nullptr when no collector runs; *note says why.
std::unique_ptr<CollectorHandle> StartCollector(const std::filesystem::path& root,
                                                const std::string& host,
                                                int port,
                                                std::string* note);

}  // namespace devserver
