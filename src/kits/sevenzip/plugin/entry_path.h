#pragma once
// Checks on the names and link targets found in an archive, so that extraction stays inside its
// output folder. Pure logic: no file system access.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "src/kits/sevenzip/plugin/sz_error.h"

namespace sevenzip::plugin {

// A relative entry name split into its components ('/' and '\' both separate, "." and empty
// components dropped).
struct EntryPath {
  std::vector<std::string> parts;

  std::string Joined() const;  // '/'-separated
  bool empty() const { return parts.empty(); }
};

// Splits an entry name. Fails (EPERM) for absolute names (leading separator, drive letter) and
// for any ".." component.
SzError ParseEntryPath(std::string_view name, EntryPath* out);

// A link at `link` (its own entry path) may point to `target` only when the target, taken
// relative to the link's folder, stays inside the output folder. Absolute targets are refused,
// and so is ".." after a normal component: that component may itself be a link, so the lexical
// answer would not be the one the kernel gives.
SzError CheckLinkTarget(const EntryPath& link, std::string_view target);

enum class EntryKind { kFile, kDirectory, kSymlink };

// Admits the entries of one archive in order: refuses entries whose path runs through, or
// replaces, a link created by an earlier entry, and links that leave the folder.
class EntryGuard {
 public:
  SzError Admit(const EntryPath& path, EntryKind kind, std::string_view link_target);

 private:
  std::unordered_set<std::string> links_;
};

}  // namespace sevenzip::plugin
