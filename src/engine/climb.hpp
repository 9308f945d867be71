// The climb back up, for a walk whose directories are a budget (POSIX
// descriptors): closing the directories above past the budget, the anchor
// that a thread keeps open on its way, and the reopening of a closed
// directory through ".." from it.
//
// Past the budget, a thread closes the shallowest directory it holds above
// the one it works in (keeping its path and identity; it is no longer
// stolen from), or else waits for a place. The deepest directory that it
// still holds on its way is its anchor, pinned so that no thief's last
// opening closes it; when the thread comes back to a closed directory that
// still has subdirectories to walk, it opens it again from the anchor, one
// level at a time through "..", each level checked to be the directory it
// was (FileSystem::open_parent). Two directories are open at a time on the
// way up.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "engine/budget.hpp"
#include "engine/frame.hpp"

namespace corvane {

// A place in the budget for a directory that `w` is about to open: past
// the budget, the shallowest directory of `w`'s stack above its deepest
// (not one that a subdirectory is being opened through, nor its anchor) is
// closed and its place taken, or else `w` waits for one.
DirectoryBudget::Slot make_room(Walker& w, DirectoryBudget& budget) CORVANE_EXCLUDES(w.mutex);

// One thread's way back up through a subtree it walks (one per task).
class Climb {
 public:
  // A directory whose subdirectories have all been handed out is closed
  // at once (when it is not the anchor).
  Climb(Walker& w, DirectoryBudget& budget) : w_(w), budget_(budget) {
    w_.ascent.clear();
  }
  ~Climb() { let_go(); }
  Climb(const Climb&) = delete;
  Climb& operator=(const Climb&) = delete;

  // Makes `f`, open, the anchor: a frame on the stack, or (`popped`) one
  // the thread has left, or a directory without subdirectories. A frame
  // that thieves can see is pinned by the caller where it is seen open.
  void hold(std::shared_ptr<Frame> f, bool popped) CORVANE_EXCLUDES(f->mutex);

  // The thread is done with `f`, just taken off its stack: the anchor
  // stays open until the thread's next move; any other frame is left, and the climb
  // will have to pass through it.
  void done_with(std::shared_ptr<Frame> f);

  // Lets the anchor go: a frame still on the stack closes if it has
  // nothing left to hand out, one left behind is left for good. The way
  // up is forgotten.
  void let_go();

  // Opens `top` again, closed past the budget, from the anchor through the
  // directories left since, and makes it the anchor. When that cannot be
  // (a directory moved meanwhile, memory ran out, or nothing was left open
  // to climb from), the reason to report for `top` (valid until the next
  // reopen), and the anchor is let go; empty when it opened.
  std::string_view reopen(const std::shared_ptr<Frame>& top);

 private:
  // Opens `top` from the anchor: the levels left since, then `top`
  // itself. False when a level failed (why_ says why) or nothing was left
  // open to climb from.
  bool open_from_anchor(const std::shared_ptr<Frame>& top);
  // The levels left since the anchor `below`, one at a time through "..",
  // two open at a time in `levels`: the deepest still open when they all
  // matched, else null.
  const platform::Directory* climb_ascent(Frame& below, HeldDirectory (&levels)[2]);
  // One level up from `from` into `into`, paid for by `slot`, checked to
  // be the directory `expected`.
  bool up(DirectoryBudget::Slot slot, const platform::Directory& from, const platform::DirectoryId& expected,
          std::string path, HeldDirectory& into);

  Walker& w_;
  DirectoryBudget& budget_;
  std::shared_ptr<Frame> anchor_;
  bool popped_ = false;
  Status failed_;         // of the last reopening through ".."
  std::string_view why_;  // what the last reopening that failed reports
};

}  // namespace corvane
