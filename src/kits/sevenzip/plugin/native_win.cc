// The plugin's file access and name rules on Windows: UTF-8 paths become UTF-16 for the W
// functions; names follow Windows rules.
#include <windows.h>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <memory>

#include "src/kits/sevenzip/plugin/disk_writer.h"
#include "src/kits/sevenzip/plugin/entry_path.h"
#include "src/kits/sevenzip/plugin/native_file.h"
#include "src/kits/sevenzip/plugin/utf8_locale.h"

namespace sevenzip::plugin {
namespace {

// Measures first, then converts into a string of that size. Empty input returns early because the
// conversion call treats a length of zero as an error.
std::wstring WideOf(std::string_view utf8) {
  if (utf8.empty())
    return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // A failed measurement gives 0, and the result is then empty.
  std::wstring out(static_cast<size_t>(std::max(n, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Works in the same two passes as WideOf. The size has to be measured: U+00E9 is one unit in
// `wide` but two bytes in the result.
std::string Utf8Of(const std::wstring& wide) {
  if (wide.empty())
    return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(std::max(n, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace

const NameRules kNativeNameRules = NameRules::kWindows;

// The file system's own upper-casing (the invariant table, as NTFS compares names).
std::string FoldNameCase(std::string_view name) {
  // An empty result means an empty name or a failed conversion; both give the name back as it
  // came.
  std::wstring wide = WideOf(name);
  if (wide.empty())
    return std::string(name);
  // The output has room for as many units as the input. Should the mapping need more, the call
  // returns 0 and the name stays unfolded.
  std::wstring upper(wide.size(), L'\0');
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(),
                        static_cast<int>(wide.size()), upper.data(), static_cast<int>(upper.size()),
                        nullptr, nullptr, 0);
  if (n <= 0)
    return std::string(name);
  upper.resize(static_cast<size_t>(n));
  return Utf8Of(upper);
}

int OpenArchiveFile(struct archive* a, const std::string& path, size_t block_size) {
  return archive_read_open_filename_w(a, WideOf(path).c_str(), block_size);
}

ReadAtFn OpenFileForReadAt(const std::string& path) {
  // Sharing for reading lets several readers of one archive be open at once, as when folders are
  // extracted side by side.
  HANDLE h = CreateFileW(WideOf(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return nullptr;
  auto file = std::make_shared<UniqueHandle>(h);
  return [file](uint64_t offset, uint64_t size, std::string* out) {
    out->assign(size, '\0');
    uint64_t done = 0;
    while (done < size) {
      // The position goes in with each call, split into two 32-bit halves: 5 GiB is 0x140000000,
      // so OffsetHigh is 1 and Offset is 0x40000000.
      OVERLAPPED at{};
      uint64_t position = offset + done;
      at.Offset = static_cast<DWORD>(position & 0xffffffffu);
      at.OffsetHigh = static_cast<DWORD>(position >> 32);
      // ReadFile counts in 32 bits, so one call asks for at most 1 GiB; 2.5 GiB takes at least
      // three rounds.
      DWORD chunk = static_cast<DWORD>(std::min<uint64_t>(size - done, 1u << 30));
      DWORD n = 0;
      // A call that succeeds with no bytes must fail too, or the loop would never advance.
      if (!ReadFile(file->get(), out->data() + done, chunk, &n, &at) || n == 0)
        return false;
      done += n;
    }
    return true;
  };
}

// libarchive on Windows converts names through UTF-16 itself.
ScopedUtf8Locale::ScopedUtf8Locale() = default;
ScopedUtf8Locale::~ScopedUtf8Locale() = default;

// Only a null pointer gives nullopt; a name that is present but empty comes back as an empty
// string.
std::optional<std::string> EntryPathnameUtf8(struct archive_entry* e) {
  const wchar_t* name = archive_entry_pathname_w(e);
  if (!name)
    return std::nullopt;
  return Utf8Of(name);
}

std::optional<std::string> EntrySymlinkUtf8(struct archive_entry* e) {
  const wchar_t* target = archive_entry_symlink_w(e);
  if (!target)
    return std::nullopt;
  return Utf8Of(target);
}

}  // namespace sevenzip::plugin
