// WMI single-value queries of the personality: a tiny WQL reader for the queries the product
// makes, answered from the same facts as the rest of system_info.h.
#include <cstring>
#include <sstream>
#include <vector>

#include "src/platform/system_info.h"
#include "src/platform/text.h"

namespace platform {

namespace {

std::string CpuBrand() {
  char brand[49] = {};
  for (uint32_t i = 0; i < 3; ++i) {
    CpuidRegs r = Cpuid(0x80000002 + i);
    std::memcpy(brand + 16 * i, &r.eax, 4);
    std::memcpy(brand + 16 * i + 4, &r.ebx, 4);
    std::memcpy(brand + 16 * i + 8, &r.ecx, 4);
    std::memcpy(brand + 16 * i + 12, &r.edx, 4);
  }
  return brand;
}

// A property of the first object of a class, as the personality knows it.
WmiValue ClassProperty(const std::wstring& cls, const std::wstring& prop) {
  auto eq = [](const std::wstring& a, const wchar_t* b) { return EqualsIgnoreCase(a, b); };
  if (eq(cls, L"Win32_ComputerSystem") && eq(prop, L"HypervisorPresent")) {
    return (Cpuid(1).ecx & (1u << 31)) != 0;
  }
  if (eq(cls, L"Win32_Processor") && eq(prop, L"Name")) {
    std::string brand = CpuBrand();
    if (brand.empty())
      return {};
    return Utf8ToWide(TrimString(brand, " "));
  }
  if (eq(cls, L"Win32_BaseBoard") && (eq(prop, L"Product") || eq(prop, L"Manufacturer"))) {
    DmiInfo dmi = GetDmiInfo();
    const std::string& v = eq(prop, L"Product") ? dmi.board_name : dmi.board_vendor;
    if (v.empty())
      return {};  // no firmware table: the query finds no object
    return Utf8ToWide(v);
  }
  return {};
}

}  // namespace

// Parses "SELECT a, b FROM Class" (no WHERE clause) and answers the property when the query
// selects it.
WmiValue WmiQueryFirstValue(std::wstring_view query, std::wstring_view property) {
  if (!IsWmiAvailable())
    return {};
  std::wistringstream in{std::wstring(query)};
  std::wstring word;
  if (!(in >> word) || !EqualsIgnoreCase(word, L"SELECT"))
    return {};
  std::vector<std::wstring> selected;
  std::wstring cls;
  while (in >> word) {
    if (EqualsIgnoreCase(word, L"FROM")) {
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
    wanted = wanted || s == L"*" || EqualsIgnoreCase(s, property);
  }
  if (!wanted)
    return {};
  return ClassProperty(cls, std::wstring(property));
}

}  // namespace platform
