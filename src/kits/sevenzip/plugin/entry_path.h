#pragma once
// Checks on the names and link targets found in an archive, so that extraction stays inside its
// output folder. Pure logic: no file system access.
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "src/kits/sevenzip/plugin/sz_error.h"

namespace sevenzip::plugin {

// How the receiving file system reads names. Windows reads some names differently from what
// they say: it drops trailing dots and spaces ("a." is "a", ".. " is ".."), opens devices for
// reserved names ("CON", "nul.txt", "COM1"), takes "name:stream" as a stream of "name", and
// compares names without regard to case. Windows rules refuse those names and fold case.
enum class NameRules { kPosix, kWindows };

// The rules of the system this build writes to.
extern const NameRules kNativeNameRules;

// A name as Windows compares it (upper case, UTF-8); ASCII only where the system gives no
// table of its own.
std::string FoldNameCase(std::string_view name);

// A relative entry name split into its components ('/' and '\' both separate, "." and empty
// components dropped).
struct EntryPath {
  std::vector<std::string> parts;

  std::string Joined() const;  // '/'-separated
  bool empty() const { return parts.empty(); }
};

// Splits an entry name. Fails (EPERM) for absolute names (leading separator, drive letter), for
// any ".." component, and under Windows rules for components that Windows reads otherwise.
SzError ParseEntryPath(std::string_view name, EntryPath* out, NameRules rules = kNativeNameRules);

// A link at `link` (its own entry path) may point to `target` only when the target, taken
// relative to the link's folder, stays inside the output folder. Absolute targets are refused,
// and so is ".." after a normal component: that component may itself be a link, so the lexical
// answer would not be the one the kernel gives.
SzError CheckLinkTarget(const EntryPath& link,
                        std::string_view target,
                        NameRules rules = kNativeNameRules);

enum class EntryKind { kFile, kDirectory, kSymlink };

// Admits the entries of one archive in order: refuses entries whose path runs through, or
// replaces, a link created by an earlier entry, and links that leave the folder.
class EntryGuard {
 public:
  explicit EntryGuard(NameRules rules = kNativeNameRules) : rules_(rules) {}
  SzError Admit(const EntryPath& path, EntryKind kind, std::string_view link_target);

 private:
  // Under Windows rules, case-folded: "Link/x" goes through the link "link".
  std::string Key(std::string_view joined) const;

  NameRules rules_;
  std::unordered_set<std::string> links_;
};

}  // namespace sevenzip::plugin
