// The ".efdindex" file: what a later start needs to resume a ranged download. Written to a
// temporary name and renamed over the old one, and guarded by a digest, so a torn or foreign file
// is never taken for a valid index.
#ifndef SRC_KITS_TEEMO_SLICE_INDEX_H_
#define SRC_KITS_TEEMO_SLICE_INDEX_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/kits/teemo/slice_plan.h"

namespace teemo {

struct IndexRecord {
  std::string url;
  int64_t total = 0;
  std::string etag;  // empty when the server sent none
  std::string last_modified;
  std::vector<Slice> slices;  // ordered, covering [0, total)
};

std::string EncodeIndex(const IndexRecord& record);
// nullopt for anything but a complete, consistent record.
std::optional<IndexRecord> DecodeIndex(std::string_view bytes);

bool WriteIndexFile(const std::string& path, const IndexRecord& record);
std::optional<IndexRecord> ReadIndexFile(const std::string& path);
// Removes the index and its temporary file.
void RemoveIndexFile(const std::string& path);

}  // namespace teemo

#endif  // SRC_KITS_TEEMO_SLICE_INDEX_H_
