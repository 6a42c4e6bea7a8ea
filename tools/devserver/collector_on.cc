/*
 * Runs an EventCollector behind the CollectorHandle interface, so the devserver can use it without
 * knowing the concrete class. The host serves twice, as the bind address and as the address in the
 * deployment keys. The returned handle owns the collector, and destroying it stops the server.
 */
#include "tools/devserver/collector/event_collector.h"
#include "tools/devserver/collector_hook.h"

namespace devserver {

namespace {

class RunningCollector : public CollectorHandle {
 public:
  RunningCollector(std::unique_ptr<EventCollector> collector, std::string host)
      : collector_(std::move(collector)), host_(std::move(host)) {}
  ~RunningCollector() override { collector_->Stop(); }
  int port() const override { return collector_->port(); }
  nlohmann::json DeploymentKeys() const override { return collector_->DeploymentKeys(host_); }

 private:
  std::unique_ptr<EventCollector> collector_;
  std::string host_;
};

}  // namespace

std::unique_ptr<CollectorHandle> StartCollector(const std::filesystem::path& root,
                                                const std::string& host,
                                                int port,
                                                std::string* note) {
  CollectorOptions options;
  options.root = root;
  options.bind_address = host;
  options.port = static_cast<uint16_t>(port);
  auto collector = std::make_unique<EventCollector>(options);
  // On failure note receives the error text from Start, and the collector is destroyed on return.
  if (!collector->Start(note))
    return nullptr;
  return std::make_unique<RunningCollector>(std::move(collector), host);
}

}  // namespace devserver
