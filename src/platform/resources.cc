/*
 * Keeps one process-wide list of resource entries, which registrars append to and lookups scan
 * from the front, both under the same mutex.
 */
#include "src/platform/resources.h"

#include "src/platform/resources_internal.h"

#include <mutex>
#include <string>
#include <vector>

namespace platform {

namespace {

struct Table {
  std::mutex mutex;
  std::vector<ResourceEntry> entries;
};

Table& GetTable() {
  // Built on first use, so registrars may run in whatever order static initialisation takes, and
  // never destroyed, so lookups during exit still find it.
  static Table* table = new Table();
  return *table;
}

}  // namespace

ResourceRegistrar::ResourceRegistrar(const ResourceEntry* entries, size_t count) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Copies the entry records only: the type strings and the bytes they point to must stay alive as
  // long as lookups may run.
  t.entries.insert(t.entries.end(), entries, entries + count);
}

namespace internal {

std::optional<std::span<const uint8_t>> FindRegisteredResource(std::string_view type, int id) {
  Table& t = GetTable();
  std::lock_guard<std::mutex> lock(t.mutex);
  for (const ResourceEntry& e : t.entries) {
    // The first match wins, so a later entry with the same type and id is not reached.
    if (e.id == id && type == e.type) {
      return std::span<const uint8_t>(e.begin, static_cast<size_t>(e.end - e.begin));
    }
  }
  return std::nullopt;
}

}  // namespace internal

}  // namespace platform
