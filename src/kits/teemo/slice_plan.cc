/*
 * Keeps the slices in a map keyed by their begin, so iteration runs in file order and neighbours
 * in the map are neighbours in the file. Layout or Load fills it, TakeWork and SplitOwned cut
 * slices and hand them out, and Release gives them back and joins finished ones. Cuts and merges
 * keep the covered range whole.
 */
#include "src/kits/teemo/slice_plan.h"

#include <algorithm>
#include <iterator>

namespace teemo {

void SlicePlan::Layout(int64_t total, int64_t first) {
  slices_.clear();
  first = std::clamp<int64_t>(first, 0, total);
  // With total 0 this still creates one empty slice, which counts as complete.
  if (first > 0 || total == 0)
    slices_[0].slice = Slice{0, first, 0};
  if (total > first)
    slices_[first].slice = Slice{first, total, 0};
}

void SlicePlan::Load(const std::vector<Slice>& slices) {
  slices_.clear();
  for (const Slice& s : slices)
    slices_[s.begin].slice = s;
}

std::optional<int64_t> SlicePlan::TakeWork(Clock::time_point now, int64_t want, int64_t min_slice) {
  for (auto& [key, st] : slices_) {
    if (st.owned || st.slice.complete() || st.retry_at > now)
      continue;
    // Counted from the first unwritten byte, so a resumed slice gets `want` new bytes. For [700,
    // 1000) with want 250 the cut is 950; the 50 left are below a minimum of 100, so the slice
    // stays whole.
    int64_t cut = st.slice.next() + std::max<int64_t>(want, 1);
    if (st.slice.end - cut >= std::max<int64_t>(min_slice, 1)) {
      // Inserting into a std::map leaves `st` valid, and the function returns before the loop goes
      // on.
      State& rest = slices_[cut];
      rest.slice = Slice{cut, st.slice.end, 0};
      st.slice.end = cut;
    }
    st.owned = true;
    return key;
  }
  return std::nullopt;
}

std::optional<int64_t> SlicePlan::SplitOwned(int64_t key, int64_t at) {
  State& st = slices_.at(key);
  if (at <= st.slice.next() || at >= st.slice.end)
    return std::nullopt;
  State& back = slices_[at];
  back.slice = Slice{at, st.slice.end, 0};
  back.owned = true;
  st.slice.end = at;
  return at;
}

// The merge can erase the entry for `key`, so at(key) may throw afterwards. The right neighbour is
// absorbed first, then the result goes into the left one.
void SlicePlan::Release(int64_t key) {
  auto it = slices_.find(key);
  if (it == slices_.end())
    return;
  it->second.owned = false;
  if (!it->second.slice.complete())
    return;
  it->second.failures = 0;
  auto mergeable = [](const State& s) { return !s.owned && s.slice.complete(); };
  auto next = std::next(it);
  if (next != slices_.end() && mergeable(next->second)) {
    it->second.slice.end = next->second.slice.end;
    it->second.slice.done = it->second.slice.size();
    slices_.erase(next);
  }
  if (it != slices_.begin() && mergeable(std::prev(it)->second)) {
    Slice& prev = std::prev(it)->second.slice;
    prev.end = it->second.slice.end;
    prev.done = prev.size();
    slices_.erase(it);
  }
}

int64_t SlicePlan::Frontier() const {
  int64_t frontier = 0;
  for (const auto& [key, st] : slices_) {
    if (st.slice.begin != frontier)
      break;
    // A partly written slice still counts up to its next(): {0, 100, 100} and {100, 200, 50} give
    // 150.
    frontier = st.slice.next();
    if (!st.slice.complete())
      break;
  }
  return frontier;
}

int64_t SlicePlan::Downloaded() const {
  int64_t sum = 0;
  for (const auto& [key, st] : slices_)
    sum += st.slice.done;
  return sum;
}

int64_t SlicePlan::FreeBytes() const {
  int64_t sum = 0;
  for (const auto& [key, st] : slices_) {
    if (!st.owned)
      sum += st.slice.remaining();
  }
  return sum;
}

bool SlicePlan::Complete() const {
  return std::all_of(slices_.begin(), slices_.end(),
                     [](const auto& kv) { return kv.second.slice.complete(); });
}

std::vector<Slice> SlicePlan::Snapshot() const {
  std::vector<Slice> out;
  for (const auto& [key, st] : slices_) {
    // Ownership is ignored, as only the copy is merged and the map stays as it is.
    if (!out.empty() && out.back().complete() && st.slice.complete()) {
      out.back().end = st.slice.end;
      out.back().done = out.back().size();
    } else {
      out.push_back(st.slice);
    }
  }
  return out;
}

}  // namespace teemo
