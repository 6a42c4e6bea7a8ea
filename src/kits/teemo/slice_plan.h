// The slices of one ranged download: which byte ranges exist, how much of each is written, and
// which connection works on it. Touched only by the task's thread.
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
    int64_t committed = 0;  // end of the owner's current request; never split below it
    int failures = 0;
    Clock::time_point retry_at{};
  };

  // Fresh layout of [0, total): a first slice of `first` bytes (the probe's), the rest in up to
  // `pieces` slices of at least `min_slice` bytes each.
  void Layout(int64_t total, int64_t first, int pieces, int64_t min_slice);
  // Layout taken from a slice index; slices must cover [0, total) in order.
  void Load(const std::vector<Slice>& slices);
  void Clear() { slices_.clear(); }

  // Work for an idle connection: the lowest incomplete slice nobody owns whose retry time has
  // come; otherwise the back half of the owned slice with the most bytes left (never below what
  // its owner has already requested), when both parts keep at least `min_slice` bytes. The
  // returned key (the slice's begin) is marked owned.
  std::optional<int64_t> TakeWork(Clock::time_point now, int64_t min_slice);
  // The first incomplete slice, for the probe of a resumed download.
  std::optional<int64_t> FirstIncomplete() const;

  State& at(int64_t key) { return slices_.at(key); }
  // Bytes [0, n) are all written.
  int64_t Frontier() const;
  int64_t Downloaded() const;
  bool Complete() const;
  // Slices for the index, with runs of complete slices merged.
  std::vector<Slice> Snapshot() const;
  size_t size() const { return slices_.size(); }

 private:
  std::map<int64_t, State> slices_;
};

}  // namespace teemo

#endif  // SRC_KITS_TEEMO_SLICE_PLAN_H_
