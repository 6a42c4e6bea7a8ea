/*
 * Reads and writes text and 64-bit values through the platform registry layer, and deletes whole
 * key trees. The reads fold a failed query, a wrong type and malformed bytes into the caller's
 * default, so a caller cannot tell a missing value from a bad one. Both writers make sure the key
 * exists before they set the value, and report failure as false. Nothing is kept between calls.
 */
#include "src/common/base/registry_values.h"

#include <cstring>

#include "src/platform/text.h"

namespace base {

namespace {

// Open for writing, else create with parents, else try the open again.
bool EnsureKey(Hive hive, std::wstring_view subkey) {
  if (platform::RegKeyExists(hive, subkey))
    return true;
  if (platform::RegCreateKey(hive, subkey) == platform::kRegOk)
    return true;
  // A failed create may have lost a race with another creator, so a key that exists by now still
  // counts as success.
  return platform::RegKeyExists(hive, subkey);
}

}  // namespace

std::wstring ReadRegText(Hive hive,
                         std::wstring_view subkey,
                         std::wstring_view name,
                         std::wstring_view default_value) {
  platform::RegValue value;
  if (platform::RegQueryValue(hive, subkey, name, &value) != platform::kRegOk) {
    return std::wstring(default_value);
  }
  if (value.type != platform::kRegSz && value.type != platform::kRegExpandSz) {
    return std::wstring(default_value);
  }
  const std::vector<uint8_t>& d = value.data;
  // This has to come before the terminator check, which indexes the last two bytes.
  if (d.empty())
    return L"";
  // The odd-size test runs first, so a single byte never reaches d[size - 2]. The bytes 35 00 00
  // 00 pass; 35 00 alone gives the default.
  if (d.size() % 2 != 0 || d[d.size() - 1] != 0 || d[d.size() - 2] != 0) {
    return std::wstring(default_value);
  }
  std::wstring text = platform::Utf16LeToWide(d.data(), d.size() - 2);
  // Like a C string read: the text ends at its first zero character.
  if (size_t nul = text.find(L'\0'); nul != std::wstring::npos)
    text.resize(nul);
  return text;
}

int64_t ReadRegQword(Hive hive,
                     std::wstring_view subkey,
                     std::wstring_view name,
                     int64_t default_value) {
  platform::RegValue value;
  if (platform::RegQueryValue(hive, subkey, name, &value) != platform::kRegOk)
    return default_value;
  // The exact size matters: the copy below reads 8 bytes whatever the vector holds.
  if (value.type != platform::kRegQword || value.data.size() != 8)
    return default_value;
  int64_t out = 0;
  std::memcpy(&out, value.data.data(), 8);
  return out;
}

bool WriteRegText(Hive hive,
                  std::wstring_view subkey,
                  std::wstring_view name,
                  std::wstring_view text) {
  if (!EnsureKey(hive, subkey))
    return false;
  // With both empty, the call only creates the key; the unnamed value is neither written nor
  // cleared.
  if (name.empty() && text.empty())
    return true;
  return platform::RegSetValue(hive, subkey, name, platform::kRegSz, platform::RegSzBytes(text)) ==
         platform::kRegOk;
}

bool WriteRegQword(Hive hive, std::wstring_view subkey, std::wstring_view name, int64_t value) {
  if (!EnsureKey(hive, subkey))
    return false;
  return platform::RegSetValue(hive, subkey, name, platform::kRegQword,
                               platform::RegQwordBytes(static_cast<uint64_t>(value))) ==
         platform::kRegOk;
}

bool RegQwordExists(std::wstring_view subkey, std::wstring_view name) {
  platform::RegValue value;
  return platform::RegQueryValue(Hive::kLocalMachine, subkey, name, &value) == platform::kRegOk &&
         value.type == platform::kRegQword;
}

bool DeleteRegTree(Hive hive, std::wstring_view subkey) {
  if (platform::RegDeleteKey(hive, subkey) == platform::kRegOk)
    return true;
  auto children = platform::RegEnumSubKeys(hive, subkey);
  if (!children)
    return true;  // a key that does not exist counts as deleted
  // Always enumerate index 0 again: each deletion shifts the rest down.
  while (true) {
    auto now = platform::RegEnumSubKeys(hive, subkey);
    if (!now || now->empty())
      break;
    std::wstring child = std::wstring(subkey) + L"\\" + (*now)[0];
    // Leaving the loop on a failure avoids retrying the same first child forever; the final delete
    // then decides the result.
    if (!DeleteRegTree(hive, child))
      break;
  }
  return platform::RegDeleteKey(hive, subkey) == platform::kRegOk;
}

}  // namespace base
