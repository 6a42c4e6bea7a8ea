#pragma once
// Files linked into the executable by nimbrel_add_resources(), found by (type, id).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// <windows.h> maps FindResource to its own function with a macro; here it names this layer's.
#ifdef _WIN32
#undef FindResource
#endif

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
