// The 7z plugin's rules for entry names and link targets: an accepted name never climbs out of
// the output folder.
#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "src/kits/sevenzip/plugin/entry_path.h"

FUZZ_TARGET(entry_path) {
  const std::vector<std::string> parts = fuzz::SplitAtZero(data, size);
  using sevenzip::plugin::EntryPath;
  EntryPath entry;
  if (!sevenzip::plugin::ParseEntryPath(parts[0], &entry).ok())
    return 0;
  for (const std::string& part : entry.parts) {
    if (part.empty() || part == "." || part == ".." ||
        part.find_first_of("/\\") != std::string::npos) {
      std::abort();
    }
  }
  if (parts.size() > 1)
    (void)sevenzip::plugin::CheckLinkTarget(entry, parts[1]);
  return 0;
}
