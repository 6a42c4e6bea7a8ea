#include "src/common/data/client_update_info.h"

#include <nlohmann/json.hpp>

namespace data {

namespace {

using nlohmann::json;

// The component list arrives in this shape; from_json throws on a missing key or wrong type.
void from_json(const json& j, Component& c) {
  c.size = j.at("size").get<uint64_t>();
  c.type = j.at("type").get<int32_t>();
  c.name = j.at("name").get<std::string>();
  c.url = j.at("url").get<std::string>();
  c.md5 = j.at("md5").get<std::string>();
  c.version = j.at("version").get<std::string>();
}

}  // namespace

bool ParseClientUpdateInfo(const std::string& json_text,
                           ClientUpdateInfo* out,
                           std::string* error) {
  try {
    return ParseClientUpdateInfoJson(json::parse(json_text), out, error);
  } catch (const json::exception& e) {
    *error = e.what();
    return false;
  }
}

bool ParseClientUpdateInfoJson(const nlohmann::json& j, ClientUpdateInfo* out, std::string* error) {
  try {
    ClientUpdateInfo info;
    if (!j.is_object())
      throw json::type_error::create(302, "data must be an object", &j);
    info.version = j.at("version").get<std::string>();
    if (auto it = j.find("exp_id"); it != j.end())
      info.exp_id = it->get<std::string>();
    const json& comps = j.at("components");
    if (!comps.is_array())
      throw json::type_error::create(302, "components must be an array", &comps);
    for (const json& c : comps) {
      Component component;
      from_json(c, component);
      info.components.push_back(std::move(component));
    }
    *out = std::move(info);
    return true;
  } catch (const json::exception& e) {
    *error = e.what();
    return false;
  }
}

std::string ClientUpdateInfoToJson(const ClientUpdateInfo& info) {
  json j = json::object();
  j["version"] = info.version;
  if (info.exp_id)
    j["exp_id"] = *info.exp_id;
  json comps = json::array();
  for (const Component& c : info.components) {
    json o = json::object();
    o["size"] = c.size;
    o["type"] = c.type;
    o["name"] = c.name;
    o["url"] = c.url;
    o["md5"] = c.md5;
    o["version"] = c.version;
    comps.push_back(std::move(o));
  }
  j["components"] = std::move(comps);
  return j.dump();
}

bool IsSafeComponentName(const std::string& name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':')
      return false;
  }
  return true;
}

}  // namespace data
