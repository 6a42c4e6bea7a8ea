// MD5 of a file that is being filled out of order: a thread hashes the part from offset 0 that is
// already written, reading it back (from the page cache) while the download goes on, so that the
// digest is ready about when the last byte lands.
#ifndef SRC_KITS_TEEMO_PREFIX_HASHER_H_
#define SRC_KITS_TEEMO_PREFIX_HASHER_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "src/kits/teemo/partial_file.h"

namespace teemo {

class PrefixHasher {
 public:
  // The file must stay open until Finish returns or the hasher is gone.
  explicit PrefixHasher(const PartialFile* file);
  ~PrefixHasher();  // abandons the digest
  PrefixHasher(const PrefixHasher&) = delete;
  PrefixHasher& operator=(const PrefixHasher&) = delete;

  // Bytes [0, available) of the file are final.
  void Advance(int64_t available);
  // Hashes up to `total` and returns 32 upper-case hex characters; nullopt on a read error.
  std::optional<std::string> Finish(int64_t total);

 private:
  void Loop();

  const PartialFile* const file_;
  std::mutex mu_;
  std::condition_variable cv_;
  int64_t available_ = 0;
  bool finishing_ = false;
  bool abandoned_ = false;
  bool done_ = false;
  std::optional<std::string> digest_;
  std::thread thread_;
};

}  // namespace teemo

#endif  // SRC_KITS_TEEMO_PREFIX_HASHER_H_
