#include "src/kits/teemo/slice_plan.h"

#include <gtest/gtest.h>

namespace teemo {
namespace {

constexpr int64_t kMin = 100;
const auto kNow = SlicePlan::Clock::now();

std::vector<Slice> Slices(const SlicePlan& plan) { return plan.Snapshot(); }

TEST(SlicePlanTest, LayoutCoversTheFileWithAFirstSliceAndEvenPieces) {
  SlicePlan plan;
  plan.Layout(1000, 100, 3, kMin);
  std::vector<Slice> s = Slices(plan);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].begin, 0);
  EXPECT_EQ(s[0].end, 100);
  EXPECT_EQ(s[1].begin, 100);
  EXPECT_EQ(s[3].end, 1000);
  for (size_t i = 1; i < s.size(); ++i) EXPECT_EQ(s[i].begin, s[i - 1].end);
}

TEST(SlicePlanTest, LayoutKeepsPiecesAtLeastTheMinimum) {
  SlicePlan plan;
  plan.Layout(350, 100, 10, kMin);
  EXPECT_EQ(plan.size(), 3u);  // [0,100) and 250 bytes in two pieces of >= 100
}

TEST(SlicePlanTest, TakeWorkPrefersFreeSlicesThenSplitsTheLargest) {
  SlicePlan plan;
  plan.Layout(1000, 100, 1, kMin);  // [0,100) [100,1000)
  ASSERT_EQ(plan.TakeWork(kNow, kMin), std::optional<int64_t>(0));
  ASSERT_EQ(plan.TakeWork(kNow, kMin), std::optional<int64_t>(100));
  plan.at(100).slice.done = 100;  // 800 left: split at 200 + 400
  std::optional<int64_t> added = plan.TakeWork(kNow, kMin);
  ASSERT_EQ(added, std::optional<int64_t>(600));
  EXPECT_EQ(plan.at(100).slice.end, 600);
  EXPECT_EQ(plan.at(600).slice.end, 1000);
  EXPECT_TRUE(plan.at(600).owned);
}

TEST(SlicePlanTest, NoSplitBelowTwiceTheMinimumAndNoWorkBeforeRetryTime) {
  SlicePlan plan;
  plan.Layout(300, 100, 1, kMin);  // [0,100) [100,300)
  ASSERT_TRUE(plan.TakeWork(kNow, kMin));
  ASSERT_TRUE(plan.TakeWork(kNow, kMin));
  plan.at(100).slice.done = 1;  // 199 left
  EXPECT_FALSE(plan.TakeWork(kNow, kMin));
  plan.at(0).owned = false;
  plan.at(0).retry_at = kNow + std::chrono::seconds(1);
  EXPECT_FALSE(plan.TakeWork(kNow, kMin));
  EXPECT_EQ(plan.TakeWork(kNow + std::chrono::seconds(2), kMin), std::optional<int64_t>(0));
}

TEST(SlicePlanTest, FrontierStopsAtTheFirstGap) {
  SlicePlan plan;
  plan.Load({{0, 100, 100}, {100, 200, 50}, {200, 300, 100}});
  EXPECT_EQ(plan.Frontier(), 150);
  EXPECT_EQ(plan.Downloaded(), 250);
  EXPECT_FALSE(plan.Complete());
  plan.at(100).slice.done = 100;
  EXPECT_EQ(plan.Frontier(), 300);
  EXPECT_TRUE(plan.Complete());
}

TEST(SlicePlanTest, SnapshotMergesRunsOfCompleteSlices) {
  SlicePlan plan;
  plan.Load({{0, 100, 100}, {100, 200, 100}, {200, 300, 10}, {300, 400, 100}, {400, 500, 100}});
  std::vector<Slice> s = plan.Snapshot();
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].end, 200);
  EXPECT_EQ(s[0].done, 200);
  EXPECT_EQ(s[1].done, 10);
  EXPECT_EQ(s[2].begin, 300);
  EXPECT_EQ(s[2].done, 200);
}

}  // namespace
}  // namespace teemo
