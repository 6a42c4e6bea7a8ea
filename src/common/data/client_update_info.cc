/*
 * Converts the component list of a product version between JSON and ClientUpdateInfo, and decides
 * which component names are usable. Parsing goes from text to a JSON value and then field by
 * field, stopping at the first problem. The result is built in a local object and moved to *out
 * only at the end, so a failed parse leaves the caller's data unchanged.
 */
#include "src/common/data/client_update_info.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <string_view>

#include "src/common/base/json_reader.h"

namespace data {

namespace {

using base::JsonMember;
using nlohmann::json;

// Every key is required with its type; *error gets the message of the first that is not there.
bool ReadComponent(const json& j, Component* c, std::string* error) {
  auto size = JsonMember<uint64_t>(j, "size", error);
  if (!size)
    return false;
  auto type = JsonMember<int32_t>(j, "type", error);
  if (!type)
    return false;
  auto name = JsonMember<std::string>(j, "name", error);
  if (!name)
    return false;
  auto url = JsonMember<std::string>(j, "url", error);
  if (!url)
    return false;
  auto md5 = JsonMember<std::string>(j, "md5", error);
  if (!md5)
    return false;
  auto version = JsonMember<std::string>(j, "version", error);
  if (!version)
    return false;
  *c = {*size, *type, std::move(*name), std::move(*url), std::move(*md5), std::move(*version)};
  return true;
}

// The message nlohmann gives a value of the wrong kind.
std::string TypeError(const std::string& what, const json& j) {
  // The exception is created only for its text and is not thrown.
  return json::type_error::create(302, what, &j).what();
}

}  // namespace

bool ParseClientUpdateInfo(const std::string& json_text,
                           ClientUpdateInfo* out,
                           std::string* error) {
  std::optional<json> j = base::ParseJson(json_text, error);
  return j && ParseClientUpdateInfoJson(*j, out, error);
}

bool ParseClientUpdateInfoJson(const nlohmann::json& j, ClientUpdateInfo* out, std::string* error) {
  ClientUpdateInfo info;
  if (!j.is_object()) {
    *error = TypeError("data must be an object", j);
    return false;
  }
  auto version = JsonMember<std::string>(j, "version", error);
  if (!version)
    return false;
  info.version = std::move(*version);
  // A missing key leaves exp_id empty, but one that is present and cannot be read as a string
  // fails the whole parse.
  if (j.contains("exp_id")) {
    info.exp_id = JsonMember<std::string>(j, "exp_id", error);
    if (!info.exp_id)
      return false;
  }
  const json* comps = base::FindJsonMember(j, "components", error);
  if (!comps)
    return false;
  if (!comps->is_array()) {
    *error = TypeError("components must be an array", *comps);
    return false;
  }
  for (const json& c : *comps) {
    Component component;
    if (!ReadComponent(c, &component, error))
      return false;
    // Names become file and folder names, whether the list came from the server or the cache.
    if (!IsSafeComponentName(component.name)) {
      *error = "unusable component name: " + component.name;
      return false;
    }
    info.components.push_back(std::move(component));
  }
  *out = std::move(info);
  return true;
}

std::string ClientUpdateInfoToJson(const ClientUpdateInfo& info) {
  json j = json::object();
  j["version"] = info.version;
  // Left out when empty and not written as null, since the parser expects a string whenever the
  // key is present.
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
  // dump() throws if a string is not valid UTF-8.
  return j.dump();
}

bool IsSafeComponentName(const std::string& name) {
  if (name.empty() || name == "." || name == "..")
    return false;
  // Being unsigned, the bytes of non-ASCII UTF-8 text are 0x80 or more and pass; as negative chars
  // they would fall below 0x20 and be refused.
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F)
      return false;
    if (std::string_view("/\\:<>\"|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  }
  // Windows drops trailing dots and spaces, so "a." and "a" would be one folder.
  if (name.back() == '.' || name.back() == ' ')
    return false;
  // Device names are reserved with any extension ("CON", "nul.7z", "COM1.txt").
  std::string stem = name.substr(0, name.find('.'));
  // "nul .txt" gives the stem "nul " and then "nul", which is refused once in upper case. A name
  // like ".cache" has an empty stem and passes.
  while (!stem.empty() && stem.back() == ' ')
    stem.pop_back();
  // The inner cast is needed because toupper is undefined for negative values other than EOF.
  for (char& ch : stem)
    ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  static constexpr std::string_view kReserved[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view r : kReserved) {
    if (stem == r)
      return false;
  }
  // "com1.log" is refused, while "COM0", "COM10" and "COMA" pass.
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' &&
      stem[3] <= '9') {
    return false;
  }
  return true;
}

}  // namespace data
