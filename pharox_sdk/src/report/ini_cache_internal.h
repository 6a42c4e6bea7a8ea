#pragma once
// The INI cache's one system-specific step, chosen in CMake (ini_cache_posix.cc, ini_cache_win.cc).
#include <filesystem>
#include <string>

namespace pharox {

// Replaces the whole content of `path` (creating it and its folder when missing) and returns
// whether all of it was written.
bool RewriteFile(const std::filesystem::path& path, const std::string& content);

}  // namespace pharox
