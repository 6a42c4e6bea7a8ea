#include <filesystem>
#include <fstream>
#include <iterator>

#include "src/platform/paths.h"
#include "src/platform/shell_link.h"

namespace platform {

// The .lnk bytes come from our own encoder on both builds: the same files either way.
bool SaveShellLink(const ShellLink& link, const std::wstring& link_path) {
  auto host = ToHostPath(link_path);
  if (!host)
    return false;
  std::error_code ec;
  std::filesystem::remove(*host, ec);
  std::ofstream out(*host, std::ios::binary | std::ios::trunc);
  out << EncodeShellLink(link);
  out.close();
  return !out.fail();
}

std::optional<ShellLink> LoadShellLink(const std::wstring& link_path) {
  auto host = ToHostPath(link_path);
  if (!host)
    return std::nullopt;
  std::ifstream in(*host, std::ios::binary);
  if (!in)
    return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return DecodeShellLink(bytes);
}

}  // namespace platform
