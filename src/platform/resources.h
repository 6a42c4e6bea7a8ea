#pragma once
// Files linked into the executable by nimbrel_add_resources(), found by (type, id).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

struct ResourceEntry {
  const char* type;
  int id;
  const unsigned char* begin;
  const unsigned char* end;
};

// Generated code registers its table at static initialisation.
class ResourceRegistrar {
 public:
  ResourceRegistrar(const ResourceEntry* entries, size_t count);
};

std::optional<std::span<const uint8_t>> FindResource(std::string_view type, int id);

}  // namespace platform
