#include "src/common/env/wmi.h"

#include <sstream>
#include <variant>
#include <vector>

#include "src/common/env/system_probes.h"
#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace env {

namespace {

using WmiValue = std::variant<std::monostate, std::wstring, bool>;

// A property of the first object of a class, as the personality knows it.
WmiValue ClassProperty(const std::wstring& cls, const std::wstring& prop) {
  auto eq = [](const std::wstring& a, const wchar_t* b) {
    return platform::EqualsIgnoreCase(a, b);
  };
  if (eq(cls, L"Win32_ComputerSystem") && eq(prop, L"HypervisorPresent")) {
    return (platform::Cpuid(1).ecx & (1u << 31)) != 0;
  }
  if (eq(cls, L"Win32_Processor") && eq(prop, L"Name")) {
    std::string brand;
    GetCpuInfo(&brand);
    if (brand.empty())
      return {};
    return platform::Utf8ToWide(platform::TrimString(brand, " "));
  }
  if (eq(cls, L"Win32_BaseBoard") && (eq(prop, L"Product") || eq(prop, L"Manufacturer"))) {
    platform::DmiInfo dmi = platform::GetDmiInfo();
    const std::string& v = eq(prop, L"Product") ? dmi.board_name : dmi.board_vendor;
    if (v.empty())
      return {};  // no firmware table: the query finds no object
    return platform::Utf8ToWide(v);
  }
  return {};
}

// Parses "SELECT a, b FROM Class" (no WHERE clause) and answers the property when the query
// selects it.
WmiValue RunQuery(std::wstring_view query, std::wstring_view property) {
  if (!platform::IsWmiAvailable())
    return {};
  std::wistringstream in{std::wstring(query)};
  std::wstring word;
  if (!(in >> word) || !platform::EqualsIgnoreCase(word, L"SELECT"))
    return {};
  std::vector<std::wstring> selected;
  std::wstring cls;
  while (in >> word) {
    if (platform::EqualsIgnoreCase(word, L"FROM")) {
      if (!(in >> cls))
        return {};
      break;
    }
    std::wstringstream parts(word);
    std::wstring part;
    while (std::getline(parts, part, L',')) {
      if (!part.empty())
        selected.push_back(part);
    }
  }
  if (cls.empty() || (in >> word))
    return {};
  bool wanted = false;
  for (const std::wstring& s : selected) {
    wanted = wanted || s == L"*" || platform::EqualsIgnoreCase(s, property);
  }
  if (!wanted)
    return {};
  return ClassProperty(cls, std::wstring(property));
}

}  // namespace

std::optional<std::wstring> WmiQueryString(std::wstring_view query, std::wstring_view property) {
  WmiValue v = RunQuery(query, property);
  if (auto* s = std::get_if<std::wstring>(&v))
    return *s;
  return std::nullopt;
}

std::optional<bool> WmiQueryBool(std::wstring_view query, std::wstring_view property) {
  WmiValue v = RunQuery(query, property);
  if (auto* b = std::get_if<bool>(&v))
    return *b;
  return std::nullopt;
}

std::string RunCommandCapture(std::wstring_view command_line) {
  return platform::RunCommandCapture(command_line).value_or("");
}

}  // namespace env
