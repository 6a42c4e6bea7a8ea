// The slices of one ranged download: which byte ranges exist, how much of each is written, and
// which connection works on it. Connections take work from the front of the file in order, so
// the written part from offset 0 (which the MD5 can cover) grows steadily. Touched only by the
// task's thread.
#ifndef SRC_KITS_TEEMO_SLICE_PLAN_H_
#define SRC_KITS_TEEMO_SLICE_PLAN_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace teemo {

// [begin, end) of the file; bytes [begin, begin + done) are written.
struct Slice {
  int64_t begin = 0;
  int64_t end = 0;
  int64_t done = 0;

  int64_t size() const { return end - begin; }
  int64_t next() const { return begin + done; }
  int64_t remaining() const { return end - next(); }
  bool complete() const { return done >= size(); }
};

class SlicePlan {
 public:
  using Clock = std::chrono::steady_clock;
  struct State {
    Slice slice;
    bool owned = false;
    int failures = 0;
    Clock::time_point retry_at{};
  };

  // Fresh layout of [0, total): the first `first` bytes (the probe's request) and the rest.
  void Layout(int64_t total, int64_t first);
  // Layout taken from a slice index; slices must cover [0, total) in order.
  void Load(const std::vector<Slice>& slices);
  void Clear() { slices_.clear(); }

  // Work for an idle connection: the lowest incomplete slice nobody owns whose retry time has
  // come, cut to about `want` bytes (the rest stays free unless it would be below `min_slice`).
  // The returned key (the slice's begin) is marked owned.
  std::optional<int64_t> TakeWork(Clock::time_point now, int64_t want, int64_t min_slice);
  // Splits the slice `key` at `at` (inside its unwritten part); the new back part is returned
  // owned. Its old owner must stop writing at the new end.
  std::optional<int64_t> SplitOwned(int64_t key, int64_t at);
  // The owner is gone; finished slices merge with finished neighbours nobody owns.
  void Release(int64_t key);

  State& at(int64_t key) { return slices_.at(key); }
  // Bytes [0, n) are all written.
  int64_t Frontier() const;
  int64_t Downloaded() const;
  // Bytes left in slices nobody owns.
  int64_t FreeBytes() const;
  bool Complete() const;
  // Slices for the index, with runs of complete slices merged.
  std::vector<Slice> Snapshot() const;
  size_t size() const { return slices_.size(); }

 private:
  std::map<int64_t, State> slices_;
};

}  // namespace teemo

#endif  // SRC_KITS_TEEMO_SLICE_PLAN_H_
