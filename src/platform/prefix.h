#pragma once
// The root of all machine state, like a Wine prefix: $NIMBREL_PREFIX, else
// $XDG_DATA_HOME/nimbrel/prefix (~/.local/share/nimbrel/prefix).
#include <filesystem>
#include <string>

namespace platform {

// Resolves the prefix and creates its skeleton (drive_c, registry, objects, user folders) on
// first use of each distinct prefix.
std::filesystem::path PrefixDir();

// The user name used inside the prefix (C:\Users\<user>).
std::string PrefixUserName();

// Test helper: points NIMBREL_PREFIX at a fresh temporary folder for its lifetime and removes it
// afterwards. Child processes inherit the variable.
class ScopedPrefixForTesting {
 public:
  ScopedPrefixForTesting();
  ~ScopedPrefixForTesting();
  ScopedPrefixForTesting(const ScopedPrefixForTesting&) = delete;
  ScopedPrefixForTesting& operator=(const ScopedPrefixForTesting&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::string old_value_;
  bool had_old_value_ = false;
};

}  // namespace platform
