#include <cstring>
#include <string>

#include "pharox_sdk/src/report/device_id_internal.h"
#include "src/platform/registry.h"
#include "src/platform/text.h"

namespace pharox {

namespace {

constexpr wchar_t kNetworkClassKey[] =
    L"System\\CurrentControlSet\\Control\\Network\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

}  // namespace

std::optional<uint32_t> AdapterMediaSubType(const std::string& adapter_name) {
  if (adapter_name.empty())
    return 0u;
  const std::wstring key =
      std::wstring(kNetworkClassKey) + L"\\" + platform::Utf8ToWide(adapter_name) + L"\\Connection";
  platform::RegValue value;
  if (platform::RegQueryValue(platform::Hive::kLocalMachine, key, L"MediaSubType", &value) !=
          platform::kRegOk ||
      value.type != platform::kRegDword || value.data.size() < sizeof(uint32_t)) {
    return 0u;
  }
  uint32_t media = 0;
  std::memcpy(&media, value.data.data(), sizeof(media));
  return media;
}

}  // namespace pharox
