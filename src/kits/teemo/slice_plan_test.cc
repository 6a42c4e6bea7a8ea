/*
 * Drives SlicePlan without any network: the tests play the connections by setting `done` and
 * calling Release themselves. Time is passed in as an argument, so retry delays are tested without
 * sleeping.
 */
#include "src/kits/teemo/slice_plan.h"

#include <gtest/gtest.h>

namespace teemo {
namespace {

constexpr int64_t kMin = 100;
const auto kNow = SlicePlan::Clock::now();

TEST(SlicePlanTest, LayoutIsTheProbesRequestAndTheRest) {
  SlicePlan plan;
  plan.Layout(1000, 100);
  std::vector<Slice> s = plan.Snapshot();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].end, 100);
  EXPECT_EQ(s[1].begin, 100);
  EXPECT_EQ(s[1].end, 1000);
  // Layout discards the earlier slices, and `first` is clamped from 100 to 50, which leaves no
  // rest.
  plan.Layout(50, 100);  // the probe got the whole file
  EXPECT_EQ(plan.size(), 1u);
}

TEST(SlicePlanTest, WorkIsTakenInOrderAndCutToTheWantedSize) {
  SlicePlan plan;
  plan.Layout(1000, 100);
  // The first slice holds only 100 bytes, fewer than wanted, so it goes out uncut; the next is
  // [100, 1000) and is cut at 400.
  ASSERT_EQ(plan.TakeWork(kNow, 300, kMin), std::optional<int64_t>(0));
  ASSERT_EQ(plan.TakeWork(kNow, 300, kMin), std::optional<int64_t>(100));
  EXPECT_EQ(plan.at(100).slice.end, 400);
  ASSERT_EQ(plan.TakeWork(kNow, 300, kMin), std::optional<int64_t>(400));
  // 300 left: cutting 250 would leave less than the minimum, so the whole rest goes.
  ASSERT_EQ(plan.TakeWork(kNow, 250, kMin), std::optional<int64_t>(700));
  EXPECT_EQ(plan.at(700).slice.end, 1000);
  EXPECT_FALSE(plan.TakeWork(kNow, 300, kMin));
  EXPECT_EQ(plan.FreeBytes(), 0);
}

TEST(SlicePlanTest, AFailedSliceWaitsForItsRetryTime) {
  SlicePlan plan;
  plan.Layout(300, 300);
  ASSERT_TRUE(plan.TakeWork(kNow, 300, kMin));
  plan.at(0).slice.done = 120;
  plan.Release(0);
  // Set after Release, which frees the slice but doesn't touch retry_at; from here only the time
  // holds it back.
  plan.at(0).retry_at = kNow + std::chrono::seconds(1);
  EXPECT_FALSE(plan.TakeWork(kNow, 300, kMin));
  EXPECT_EQ(plan.TakeWork(kNow + std::chrono::seconds(2), 300, kMin), std::optional<int64_t>(0));
  EXPECT_EQ(plan.at(0).slice.next(), 120);  // resumes where it stopped
}

TEST(SlicePlanTest, SplitOwnedHandsOverTheUnwrittenBackPart) {
  SlicePlan plan;
  plan.Layout(1000, 1000);
  ASSERT_TRUE(plan.TakeWork(kNow, 1000, kMin));
  plan.at(0).slice.done = 200;
  // Both ends of the unwritten part [200, 1000) are excluded, since a cut there would leave one
  // side with nothing to write.
  EXPECT_FALSE(plan.SplitOwned(0, 200));   // already written up to here
  EXPECT_FALSE(plan.SplitOwned(0, 1000));  // nothing behind
  ASSERT_EQ(plan.SplitOwned(0, 600), std::optional<int64_t>(600));
  EXPECT_EQ(plan.at(0).slice.end, 600);
  EXPECT_TRUE(plan.at(600).owned);
  EXPECT_EQ(plan.at(600).slice.end, 1000);
}

TEST(SlicePlanTest, FinishedSlicesMergeOnRelease) {
  SlicePlan plan;
  plan.Layout(300, 100);
  ASSERT_TRUE(plan.TakeWork(kNow, 100, kMin));  // 0
  ASSERT_TRUE(plan.TakeWork(kNow, 100, kMin));  // 100
  ASSERT_TRUE(plan.TakeWork(kNow, 100, kMin));  // 200
  plan.at(0).slice.done = 100;
  plan.at(200).slice.done = 100;
  plan.Release(0);
  plan.Release(200);
  // Nothing merges yet: slice 100 lies between the two finished ones and is still owned and
  // unwritten.
  EXPECT_EQ(plan.size(), 3u);
  EXPECT_EQ(plan.Frontier(), 100);
  plan.at(100).slice.done = 100;
  // Now both neighbours are finished and free, so 100 absorbs 200 and is itself absorbed by 0.
  plan.Release(100);
  EXPECT_EQ(plan.size(), 1u);
  EXPECT_TRUE(plan.Complete());
  EXPECT_EQ(plan.Frontier(), 300);
}

TEST(SlicePlanTest, FrontierStopsAtTheFirstGap) {
  SlicePlan plan;
  plan.Load({{0, 100, 100}, {100, 200, 50}, {200, 300, 100}});
  EXPECT_EQ(plan.Frontier(), 150);
  // 100 + 50 + 100: unlike the frontier, this sum includes bytes behind the gap.
  EXPECT_EQ(plan.Downloaded(), 250);
  EXPECT_FALSE(plan.Complete());
}

TEST(SlicePlanTest, SnapshotMergesRunsOfCompleteSlices) {
  SlicePlan plan;
  // The incomplete slice at 200 separates two runs, so five slices become [0, 200), [200, 300) and
  // [300, 500).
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
