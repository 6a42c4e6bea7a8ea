// Resources on Linux: the tables that nimbrel_add_resources() links in.
#include "src/platform/resources.h"
#include "src/platform/resources_internal.h"

namespace platform {

std::optional<std::span<const uint8_t>> FindResource(std::string_view type, int id) {
  return internal::FindRegisteredResource(type, id);
}

}  // namespace platform
