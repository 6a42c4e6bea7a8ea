#pragma once
// The registry: HKLM in <prefix>/registry/machine.db, HKCU in user.db, HKCR as
// HKLM\Software\Classes. SQLite in WAL mode so several processes share it. Key and value names
// are case-insensitive and case-preserving; values keep their type and raw bytes.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// <windows.h> maps these names to its own functions with macros; here they name this layer's.
#ifdef _WIN32
#undef RegCreateKey
#undef RegSetValue
#undef RegQueryValue
#undef RegDeleteValue
#undef RegDeleteKey
#endif

namespace platform {

enum class Hive { kLocalMachine, kCurrentUser, kClassesRoot };

// Win32 registry value types.
enum RegType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// Win32 error codes the registry answers with.
enum RegError : uint32_t {
  kRegOk = 0,
  kRegNotFound = 2,      // ERROR_FILE_NOT_FOUND
  kRegAccessDenied = 5,  // ERROR_ACCESS_DENIED
  kRegInvalidParam = 87,
  kRegBusy = 170,     // database locked past the busy timeout
  kRegFailed = 1010,  // ERROR_BADKEY: the store could not be opened or written
};

struct RegValue {
  std::wstring name;
  uint32_t type = kRegNone;
  std::vector<uint8_t> data;
};

// Subkey paths use '\' separators; an empty subkey is the hive root.
uint32_t RegCreateKey(Hive hive, std::wstring_view subkey);  // creates missing parents
bool RegKeyExists(Hive hive, std::wstring_view subkey);
uint32_t RegSetValue(Hive hive,
                     std::wstring_view subkey,
                     std::wstring_view name,
                     uint32_t type,
                     const std::vector<uint8_t>& data);  // key must exist
uint32_t RegQueryValue(Hive hive, std::wstring_view subkey, std::wstring_view name, RegValue* out);
uint32_t RegDeleteValue(Hive hive, std::wstring_view subkey, std::wstring_view name);
// Deletes a key without subkeys (like RegDeleteKeyEx); a key with subkeys gives access denied.
uint32_t RegDeleteKey(Hive hive, std::wstring_view subkey);
// Subkey names (as stored) in index order; nullopt when the key does not exist.
std::optional<std::vector<std::wstring>> RegEnumSubKeys(Hive hive, std::wstring_view subkey);
std::optional<std::vector<RegValue>> RegEnumValues(Hive hive, std::wstring_view subkey);

// A damaged hive file (SQLite reports corruption, or its quick check fails on open) is moved
// aside as <file>.damaged-<time>-<pid> and a fresh, empty hive takes its place; the sink hears
// of it with the file names. Notices from before a sink is set are kept and passed to it.
using RegNoticeSink = std::function<void(const std::string&)>;
void SetRegNoticeSink(RegNoticeSink sink);
// Why the hive's database could not be opened, naming the file; empty after a successful open.
std::string RegStoreError(Hive hive);

// Typed value helpers for tools and tests.
std::vector<uint8_t> RegSzBytes(std::wstring_view text);  // UTF-16LE with terminator
std::vector<uint8_t> RegQwordBytes(uint64_t value);
std::vector<uint8_t> RegDwordBytes(uint32_t value);

}  // namespace platform
