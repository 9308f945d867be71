// The pieces of the walk that stand alone: the budget of open directories
// and the rule that starts more threads.
#include <gtest/gtest.h>

#include <thread>

#include "binding/budget.hpp"
#include "binding/growth.hpp"

namespace corvane {
namespace {

TEST(DirectoryBudget, PlacesAreTakenUntilNoneIsLeftAndComeBackWhenGiven) {
  DirectoryBudget budget(2);
  DirectoryBudget::Slot a = budget.try_take();
  DirectoryBudget::Slot b = budget.try_take();
  EXPECT_TRUE(a && b);
  EXPECT_FALSE(budget.try_take()) << "a third place out of two";
  a.give_back();
  a.give_back();  // an empty slot gives nothing
  EXPECT_EQ(budget.out(), 1u);
  DirectoryBudget::Slot c = budget.try_take();
  EXPECT_TRUE(c);
  EXPECT_FALSE(budget.try_take());
  // Moved, the place goes with the slot, and only once.
  DirectoryBudget::Slot d = std::move(c);
  EXPECT_FALSE(c);
  c.give_back();
  EXPECT_EQ(budget.out(), 2u);
  b.give_back();
  d.give_back();
  EXPECT_EQ(budget.out(), 0u);
}

TEST(DirectoryBudget, AThreadWaitingForAPlaceGetsTheOneGivenBack) {
  DirectoryBudget budget(1);
  DirectoryBudget::Slot held = budget.try_take();
  DirectoryBudget::Slot got;
  std::thread waiter([&] { got = budget.take_waiting(); });
  held.give_back();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_FALSE(budget.try_take());
  got.give_back();
}

TEST(DirectoryBudget, AnOpenDirectoryCarriesItsPlaceUntilItIsClosed) {
  DirectoryBudget budget(1);
  HeldDirectory dir;
  // Nothing was opened: the place goes straight back.
  dir.take_slot(budget.try_take());
  EXPECT_FALSE(dir.slot);
  EXPECT_EQ(budget.out(), 0u);
  dir.close();
  EXPECT_EQ(budget.out(), 0u);
}

#if !defined(NDEBUG) && !defined(_WIN32)
TEST(DirectoryBudgetDeathTest, ASlotDroppedWithoutBeingGivenBackStopsTheRunAtOnce) {
  // Where a place lost would leave the walk waiting for it at the last
  // one, a debug build stops where it was lost.
  EXPECT_DEATH(
      {
        DirectoryBudget budget(3);
        DirectoryBudget::Slot s = budget.try_take();
        (void)s;
      },
      "dropped without being given back");
  EXPECT_DEATH(
      {
        DirectoryBudget budget(0);  // unlimited places are counted too
        DirectoryBudget::Slot a = budget.try_take();
        a = budget.try_take();
        a.give_back();
      },
      "overwritten without being given back");
  EXPECT_DEATH(
      {
        DirectoryBudget::Slot kept;
        {
          DirectoryBudget budget(2);
          kept = budget.try_take();
          // A place still out when the walk ends.
        }
        kept.give_back();
      },
      "not given back");
}
#endif

TEST(GrowthRule, StartsThreadsOnlyWhileTheWalkWaitsAndAllAreBusy) {
  struct Case {
    const char* what;
    GrowthSample sample;
    unsigned most;
    unsigned added;
  };
  // 10 ms samples: 4 threads could have used 40 ms of processor time.
  const Case cases[] = {
      {"computing: all the time the threads could take", {0.010, 0.040, 4, 0, false}, 64, 0},
      {"just over half of it", {0.010, 0.021, 4, 0, false}, 64, 0},
      {"waiting on listings: as many again", {0.010, 0.010, 4, 0, false}, 64, 4},
      {"up to the most", {0.010, 0.010, 40, 0, false}, 64, 24},
      {"at the most", {0.010, 0.0, 64, 0, false}, 64, 0},
      {"a worker short of work", {0.010, 0.0, 4, 1, false}, 64, 0},
      {"output held back for ordering", {0.010, 0.0, 4, 0, true}, 64, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(threads_to_add(c.sample, c.most), c.added) << c.what;
}

}  // namespace
}  // namespace corvane
