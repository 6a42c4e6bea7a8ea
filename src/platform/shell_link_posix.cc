/*
 * Saves and loads encoded links on the host file system, where a Windows path that ToHostPath
 * cannot map ends the call before any file is touched.
 */
#include "src/platform/shell_link.h"

#include <filesystem>
#include <fstream>

#include "src/platform/paths.h"
#include "src/platform/scoped_fd.h"

namespace platform {

bool SaveShellLink(const ShellLink& link, const std::wstring& link_path) {
  auto host = ToHostPath(link_path);
  if (!host)
    return false;
  std::error_code ec;
  // Unlinking first replaces a symlink itself instead of writing through to its target.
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
  std::optional<std::string> bytes = ReadFileToString(*host);
  if (!bytes)
    return std::nullopt;
  return DecodeShellLink(*bytes);
}

}  // namespace platform
