/*
 * Satisfies the collector hook in builds without the event collector: starts nothing, explains
 * that through note and returns nullptr.
 */
#include "tools/devserver/collector_hook.h"

namespace devserver {

std::unique_ptr<CollectorHandle> StartCollector(const std::filesystem::path&,
                                                const std::string&,
                                                int,
                                                std::string* note) {
  *note = "event collector not built into this devserver";
  return nullptr;
}

}  // namespace devserver
