#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>

#include "pharox_sdk/src/report/ini_cache_internal.h"

namespace pharox {

namespace fs = std::filesystem;

// Rewrites the file in place, as the posix form does and for the same reason: a replacement
// through a temporary file and MoveFileEx would cost a metadata flush on every event. Readers
// of other programs may keep the file open; it is shared for reading and writing.
bool RewriteFile(const fs::path& path, const std::string& content) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  size_t done = 0;
  while (done < content.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(content.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, content.data() + done, chunk, &written, nullptr) || written == 0)
      break;
    done += written;
  }
  // Shrink only when the text got shorter.
  LARGE_INTEGER size{};
  bool ok = done == content.size() && GetFileSizeEx(file, &size);
  if (ok && static_cast<uint64_t>(size.QuadPart) > done) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(done);
    ok = SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file);
  }
  CloseHandle(file);
  return ok;
}

}  // namespace pharox
