// The pieces of the walk that stand alone: the budget of open directories
// and the rule that starts more threads.
#include <gtest/gtest.h>

#include <thread>

#include "engine/budget.hpp"
#include "engine/growth.hpp"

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

TEST(GrowthRule, StartsThreadsOnlyWhileTheWorkersAreBlockedInTheKernel) {
  // Four workers sampled over 10 ms: 40 ms of their time, spent running,
  // runnable (waiting for a processor), on corvane's own locks, and the
  // rest blocked in the kernel (their listings).
  auto sample = [](double running_ms, double runnable_ms, double own_ms) {
    GrowthSample s;
    s.wall_seconds = 0.010;
    s.threads = 4;
    s.times_known = true;
    s.running_seconds = running_ms / 1000;
    s.runnable_seconds = runnable_ms / 1000;
    s.own_wait_seconds = own_ms / 1000;
    s.walking = 5;
    return s;
  };
  struct Case {
    const char* what;
    GrowthSample sample;
    unsigned most;
    unsigned added;
  };
  GrowthSample unknown = sample(2, 0, 0);
  unknown.times_known = false;
  GrowthSample idle = sample(2, 0, 0);
  idle.idle = 1;
  GrowthSample held = sample(2, 0, 0);
  held.held_back = true;
  GrowthSample near_most = sample(2, 0, 0);
  near_most.walking = 40;
  GrowthSample none_sampled = sample(0, 0, 0);
  none_sampled.threads = 0;
  const Case cases[] = {
      {"computing: all the time on a processor", sample(40, 0, 0), 64, 0},
      {"runnable, waiting for processors that other work holds", sample(10, 30, 0), 64, 0},
      {"waiting on each other's locks", sample(10, 0, 30), 64, 0},
      {"blocked in the kernel on listings: as many again", sample(4, 0, 2), 64, 5},
      {"blocked, but a tenth runnable as well", sample(4, 5, 0), 64, 0},
      {"just half blocked", sample(20, 0, 0), 64, 0},
      {"blocked, up to the most", near_most, 64, 24},
      {"blocked, at the most", sample(2, 0, 0), 5, 0},
      {"a worker short of work", idle, 64, 0},
      {"output held back for ordering", held, 64, 0},
      {"the system tells no times", unknown, 64, 0},
      {"no worker ran the whole sample", none_sampled, 64, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(threads_to_add(c.sample, c.most), c.added) << c.what;
}

}  // namespace
}  // namespace corvane
