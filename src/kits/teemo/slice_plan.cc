#include "src/kits/teemo/slice_plan.h"

#include <algorithm>

namespace teemo {

void SlicePlan::Layout(int64_t total, int64_t first, int pieces, int64_t min_slice) {
  slices_.clear();
  first = std::clamp<int64_t>(first, 0, total);
  if (first > 0 || total == 0) slices_[0].slice = Slice{0, first, 0};
  int64_t rest = total - first;
  if (rest <= 0) return;
  int64_t count = std::max<int64_t>(1, std::min<int64_t>(pieces, rest / std::max<int64_t>(min_slice, 1)));
  int64_t step = rest / count;
  int64_t begin = first;
  for (int64_t i = 0; i < count; ++i) {
    int64_t end = (i + 1 == count) ? total : begin + step;
    slices_[begin].slice = Slice{begin, end, 0};
    begin = end;
  }
}

void SlicePlan::Load(const std::vector<Slice>& slices) {
  slices_.clear();
  for (const Slice& s : slices) slices_[s.begin].slice = s;
}

std::optional<int64_t> SlicePlan::TakeWork(Clock::time_point now, int64_t min_slice) {
  for (auto& [key, st] : slices_) {
    if (!st.owned && !st.slice.complete() && st.retry_at <= now) {
      st.owned = true;
      st.committed = 0;
      return key;
    }
  }
  State* victim = nullptr;
  for (auto& [key, st] : slices_) {
    if (st.owned && (!victim || st.slice.remaining() > victim->slice.remaining())) victim = &st;
  }
  min_slice = std::max<int64_t>(min_slice, 1);
  if (!victim || victim->slice.remaining() < 2 * min_slice) return std::nullopt;
  int64_t mid = std::max(victim->committed, victim->slice.next() + victim->slice.remaining() / 2);
  if (victim->slice.end - mid < min_slice) return std::nullopt;
  State& added = slices_[mid];
  added.slice = Slice{mid, victim->slice.end, 0};
  added.owned = true;
  added.committed = 0;
  victim->slice.end = mid;
  return mid;
}

std::optional<int64_t> SlicePlan::FirstIncomplete() const {
  for (const auto& [key, st] : slices_) {
    if (!st.slice.complete()) return key;
  }
  return std::nullopt;
}

int64_t SlicePlan::Frontier() const {
  int64_t frontier = 0;
  for (const auto& [key, st] : slices_) {
    if (st.slice.begin != frontier) break;
    frontier = st.slice.next();
    if (!st.slice.complete()) break;
  }
  return frontier;
}

int64_t SlicePlan::Downloaded() const {
  int64_t sum = 0;
  for (const auto& [key, st] : slices_) sum += st.slice.done;
  return sum;
}

bool SlicePlan::Complete() const {
  return std::all_of(slices_.begin(), slices_.end(),
                     [](const auto& kv) { return kv.second.slice.complete(); });
}

std::vector<Slice> SlicePlan::Snapshot() const {
  std::vector<Slice> out;
  for (const auto& [key, st] : slices_) {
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
