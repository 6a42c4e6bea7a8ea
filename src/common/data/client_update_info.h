#pragma once
// The component list of a product version, as the server sends it and the cache keeps it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace data {

struct Component {
  uint64_t size = 0;
  int32_t type = 0;
  std::string name;
  std::string url;
  std::string md5;
  std::string version;
  bool operator==(const Component&) const = default;
};

struct ClientUpdateInfo {
  std::string version;
  std::optional<std::string> exp_id;
  std::vector<Component> components;
  bool operator==(const ClientUpdateInfo&) const = default;
};

// Reads a ClientUpdateInfo object: "version" required, "exp_id" optional, every component key
// required with its type. False with the parser's message otherwise.
bool ParseClientUpdateInfo(const std::string& json_text, ClientUpdateInfo* out, std::string* error);
bool ParseClientUpdateInfoJson(const nlohmann::json& j, ClientUpdateInfo* out, std::string* error);
// Compact JSON with "version", "exp_id" (when present) and "components".
std::string ClientUpdateInfoToJson(const ClientUpdateInfo& info);

// Component names become file and folder names: refuse empty, ".", "..", separators, drive
// colons, characters Windows forbids, control characters, trailing dots or spaces and the
// reserved device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, with or without an extension).
// Lists read from the server or the cache with such a name are refused as a whole.
bool IsSafeComponentName(const std::string& name);

}  // namespace data
