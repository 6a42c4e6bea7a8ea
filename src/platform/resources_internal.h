#pragma once
// Internal: the tables that generated code and tests register, searched by both builds.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform::internal {

std::optional<std::span<const uint8_t>> FindRegisteredResource(std::string_view type, int id);

}  // namespace platform::internal
