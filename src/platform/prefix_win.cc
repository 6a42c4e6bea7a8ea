// Windows has no prefix: the machine is the machine (in tests, the run's own Wine prefix). The
// test helper still hands out a fresh folder of its own, under the user's temporary folder.
#include <windows.h>

#include <random>
#include <string>

#include "src/platform/prefix.h"

namespace platform {

namespace fs = std::filesystem;

std::string PrefixUserName() {
  wchar_t name[256];
  DWORD size = 256;
  if (!GetUserNameW(name, &size) || size == 0)
    return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size - 1), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, name, static_cast<int>(size - 1), out.data(), n, nullptr,
                      nullptr);
  return out;
}

ScopedPrefixForTesting::ScopedPrefixForTesting() {
  std::random_device random;
  std::error_code ec;
  for (int attempt = 0; attempt < 16; ++attempt) {
    path_ =
        fs::temp_directory_path(ec) / ("nimbrel-prefix-" + std::to_string(GetCurrentProcessId()) +
                                       "-" + std::to_string(random()));
    if (fs::create_directory(path_, ec))
      break;
  }
}

ScopedPrefixForTesting::~ScopedPrefixForTesting() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

}  // namespace platform
