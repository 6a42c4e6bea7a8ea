// The 7z header reader of the parallel extractor on whole archives: a map it returns must be
// one the extractor can trust (every entry's folder exists).
#include <cstdlib>

#include "fuzz/fuzz_target.h"
#include "src/kits/sevenzip/plugin/folder_map.h"

FUZZ_TARGET(folder_map) {
  sevenzip::plugin::FolderMap map;
  if (!sevenzip::plugin::ParseFolderMap(std::string(fuzz::AsText(data, size)), &map))
    return 0;
  for (int folder : map.entry_folder) {
    if (folder != sevenzip::plugin::FolderMap::kNoFolder &&
        (folder < 0 || static_cast<size_t>(folder) >= map.folder_size.size()))
      std::abort();
  }
  return 0;
}
