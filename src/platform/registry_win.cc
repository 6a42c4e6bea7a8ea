// The registry on the real Win32 API, always in its 64-bit view (KEY_WOW64_64KEY), so a 32-bit
// reader would find our keys where a 64-bit Windows program would put them.
#include <windows.h>
// After windows.h, whose macros it takes back.
#include "src/platform/registry.h"

#include <climits>
#include <mutex>
#include <utility>

namespace platform {

namespace {

constexpr REGSAM kView = KEY_WOW64_64KEY;

HKEY RootOf(Hive hive) {
  switch (hive) {
    case Hive::kLocalMachine:
      return HKEY_LOCAL_MACHINE;
    case Hive::kCurrentUser:
      return HKEY_CURRENT_USER;
    case Hive::kClassesRoot:
      return HKEY_CLASSES_ROOT;
  }
  return HKEY_LOCAL_MACHINE;
}

// An open key, closed with its owner.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (h_)
      RegCloseKey(h_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  HKEY* out() { return &h_; }
  HKEY get() const { return h_; }

 private:
  HKEY h_ = nullptr;
};

uint32_t Open(Hive hive, std::wstring_view subkey, REGSAM access, Key* key) {
  return static_cast<uint32_t>(
      RegOpenKeyExW(RootOf(hive), std::wstring(subkey).c_str(), 0, access | kView, key->out()));
}

std::mutex& SinkMutex() {
  static auto* m = new std::mutex();
  return *m;
}
RegNoticeSink& Sink() {
  static auto* s = new RegNoticeSink();
  return *s;
}

}  // namespace

uint32_t RegCreateKey(Hive hive, std::wstring_view subkey) {
  Key key;
  return static_cast<uint32_t>(RegCreateKeyExW(
      RootOf(hive), std::wstring(subkey).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
      KEY_CREATE_SUB_KEY | kView, nullptr, key.out(), nullptr));
}

bool RegKeyExists(Hive hive, std::wstring_view subkey) {
  Key key;
  return Open(hive, subkey, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS;
}

uint32_t RegSetValue(Hive hive,
                     std::wstring_view subkey,
                     std::wstring_view name,
                     uint32_t type,
                     const std::vector<uint8_t>& data) {
  if (data.size() > UINT_MAX)
    return kRegInvalidParam;
  Key key;
  if (uint32_t rc = Open(hive, subkey, KEY_SET_VALUE, &key); rc != ERROR_SUCCESS)
    return rc;
  // For string types the API looks at the character just past the data and, when the data lacks
  // its terminator and that character is zero, stores one more (Windows does it, Wine follows).
  // A non-zero character there keeps the bytes as given, and the read stays inside our buffer.
  std::vector<uint8_t> padded(data);
  padded.push_back(0xFF);
  padded.push_back(0xFF);
  return static_cast<uint32_t>(RegSetValueExW(key.get(), std::wstring(name).c_str(), 0, type,
                                              padded.data(), static_cast<DWORD>(data.size())));
}

uint32_t RegQueryValue(Hive hive, std::wstring_view subkey, std::wstring_view name, RegValue* out) {
  Key key;
  if (uint32_t rc = Open(hive, subkey, KEY_QUERY_VALUE, &key); rc != ERROR_SUCCESS)
    return rc;
  const std::wstring value_name(name);
  // The size first, then a buffer of exactly that size: with room to spare, Wine appends a
  // terminator to a REG_SZ stored without one, and the bytes would no longer be the stored ones.
  for (;;) {
    DWORD type = REG_NONE;
    DWORD size = 0;
    LSTATUS rc = RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
      return static_cast<uint32_t>(rc);
    std::vector<uint8_t> data(size);
    DWORD got = size;
    rc = RegQueryValueExW(key.get(), value_name.c_str(), nullptr, &type,
                          size ? data.data() : nullptr, &got);
    if (rc == ERROR_MORE_DATA)
      continue;  // another writer grew it between the calls
    if (rc != ERROR_SUCCESS)
      return static_cast<uint32_t>(rc);
    data.resize(got < size ? got : size);
    if (out) {
      out->name = value_name;
      out->type = type;
      out->data = std::move(data);
    }
    return kRegOk;
  }
}

uint32_t RegDeleteValue(Hive hive, std::wstring_view subkey, std::wstring_view name) {
  Key key;
  if (uint32_t rc = Open(hive, subkey, KEY_SET_VALUE, &key); rc != ERROR_SUCCESS)
    return rc;
  return static_cast<uint32_t>(RegDeleteValueW(key.get(), std::wstring(name).c_str()));
}

uint32_t RegDeleteKey(Hive hive, std::wstring_view subkey) {
  if (subkey.empty())
    return kRegAccessDenied;  // a hive root is never deleted
  return static_cast<uint32_t>(
      RegDeleteKeyExW(RootOf(hive), std::wstring(subkey).c_str(), kView, 0));
}

std::optional<std::vector<std::wstring>> RegEnumSubKeys(Hive hive, std::wstring_view subkey) {
  Key key;
  if (Open(hive, subkey, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<std::wstring> names;
  std::vector<wchar_t> buf(256);  // key names are at most 255 characters
  for (DWORD i = 0;; ++i) {
    DWORD len = static_cast<DWORD>(buf.size());
    LSTATUS rc = RegEnumKeyExW(key.get(), i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS)
      break;
    if (rc != ERROR_SUCCESS)
      return std::nullopt;
    names.emplace_back(buf.data(), len);
  }
  return names;
}

std::optional<std::vector<RegValue>> RegEnumValues(Hive hive, std::wstring_view subkey) {
  Key key;
  if (Open(hive, subkey, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<RegValue> values;
  std::vector<wchar_t> name(16384 + 1);  // value names are at most 16383 characters
  for (DWORD i = 0;;) {
    DWORD name_len = static_cast<DWORD>(name.size());
    DWORD size = 0;
    LSTATUS rc =
        RegEnumValueW(key.get(), i, name.data(), &name_len, nullptr, nullptr, nullptr, &size);
    if (rc == ERROR_NO_MORE_ITEMS)
      break;
    if (rc != ERROR_SUCCESS)
      return std::nullopt;
    // Exactly the stored size, as in RegQueryValue.
    std::vector<uint8_t> data(size);
    DWORD got = size;
    DWORD type = REG_NONE;
    name_len = static_cast<DWORD>(name.size());
    rc = RegEnumValueW(key.get(), i, name.data(), &name_len, nullptr, &type,
                       size ? data.data() : nullptr, &got);
    if (rc == ERROR_MORE_DATA)
      continue;  // grown meanwhile: the same index again
    if (rc != ERROR_SUCCESS)
      return std::nullopt;
    data.resize(got < size ? got : size);
    values.push_back(RegValue{std::wstring(name.data(), name_len), type, std::move(data)});
    ++i;
  }
  return values;
}

// Windows keeps its own hives: there is no store of ours to damage, open or set aside, so the
// sink never hears anything and no store error exists.
void SetRegNoticeSink(RegNoticeSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  Sink() = std::move(sink);
}

std::string RegStoreError(Hive) {
  return std::string();
}

}  // namespace platform
