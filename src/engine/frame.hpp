// The walking threads of a parallel walk and the frames of the directories
// that each works below, which thieves take subdirectories from.
//
// Lock order: a Walker's mutex before a Frame's (a thief looks through an
// owner's stack with the owner's lock held, then takes one frame's), a
// Frame's before the ordered output's. No thread holds two frames' locks,
// or two walkers', at once. Both orders are declared on Frame::mutex, and
// the analysis (lock.hpp) checks them where the locks are taken together.
#pragma once

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/budget.hpp"
#include "platform/lock.hpp"
#include "engine/ordered_output.hpp"
#include "engine/step.hpp"
#include "platform/process_services.hpp"

namespace corvane {

struct Frame;
struct Tree;

// A walking thread: the caller's, or a worker of the pool.
struct Walker {
  Walker(const platform::FileSystem& fs, const BindSettings& settings) : ctx(fs, settings) {}

  WalkContext ctx;
  Mutex mutex;
  // The directories it walks below, the shallowest first; thieves take
  // from them.
  std::vector<std::shared_ptr<Frame>> stack CORVANE_GUARDED_BY(mutex);
  OrderedOutput::Segment* current CORVANE_GUARDED_BY(mutex) = nullptr;  // where its output goes
  // Whether a frame of its stack may have a subdirectory to take: set (with
  // `mutex` held) when it publishes one or opens one again, cleared by a
  // thief that found nothing under `mutex`; thieves look at no other
  // walker's lock.
  std::atomic<bool> offers{false};
  // Its own only:
  Tree* tree = nullptr;                             // of the task it walks (trees.hpp)
  OrderedOutput::Spare spare;                       // segments for its next theft
  std::vector<std::shared_ptr<Frame>> free_frames;  // frames to reuse
  // On the way back up from the deepest directory still open: the
  // directories left since, closed, the deepest first (climb.hpp).
  std::vector<platform::DirectoryId> ascent;
  // For the growth rule (growth.hpp): the thread's id for
  // platform::thread_times, set by the thread as it starts, and the time it
  // has waited on corvane's own locks (lock.hpp)...
  std::atomic<std::uint64_t> thread_id{0};
  std::atomic<std::uint64_t> own_wait_ns{0};
  // ... and both as the calling thread last sampled them.
  struct Sampled {
    bool seen = false;
    platform::ThreadTimes times;
    std::uint64_t own_wait_ns = 0;
  } sampled;

  // A frame for a directory about to be entered, of this walker's own.
  std::shared_ptr<Frame> new_frame();

  // The walker is done with `f`, its own frame: its directory closes now,
  // or when the last subdirectory being opened through it is open; the
  // frame is reused once no thief opens through it any more.
  void leave(std::shared_ptr<Frame> f);
};

// A directory that a thread walks below, with the subdirectories it still
// has to hand out. Made by its owner and only ever used again by it.
struct Frame {
  explicit Frame(Walker& w) : owner(&w) {}

  Walker* const owner;
  Tree* tree = nullptr;  // the tree it lies in; set before the frame is published
  std::size_t display_root_len = 0;
  Subdirectories subdirs;    // filled before the frame is published, then read only
  platform::DirectoryId id;  // of the directory, kept when it is closed
  // Its identity cannot be checked when it is opened again through ".."
  // (the file system gives no birth time and no file handle), and the
  // directories are a budget: it stays open while its owner is below it,
  // counted in the budget, and is never closed to make room.
  bool kept_open = false;  // set before the frame is published
  // After its owner's lock, before the ordered output's (a theft and the
  // owner moving on change the output with the frame's lock held).
  Mutex mutex CORVANE_ACQUIRED_AFTER(owner->mutex) CORVANE_ACQUIRED_BEFORE(std::declval<OrderedOutput&>().mutex());
  // Written by its step before the frame is published; afterwards closed
  // (past the budget) or opened again only by its owner, with `mutex` held
  // and no subdirectory being opened through it (`openers` zero), which is
  // what lets the openers use it without the lock. Closed, it keeps its
  // path and identity, and is opened again through ".." of the child the
  // owner comes back from.
  HeldDirectory held;
  std::size_t next CORVANE_GUARDED_BY(mutex) = 0;  // the first subdirectory not yet taken
  // Subdirectories being opened through the directory: by its owner, or by
  // the thieves that took them, each of which lets go of the frame with
  // its last use under the lock. None, and the frame may be used again.
  unsigned openers CORVANE_GUARDED_BY(mutex) = 0;
  bool left CORVANE_GUARDED_BY(mutex) = false;  // its owner is done with it: the last opener closes it
  // Its owner keeps it open on the way back up (the deepest directory it
  // holds): no thief's last opening closes it.
  bool pinned CORVANE_GUARDED_BY(mutex) = false;
  // Where the owner goes on after a theft. Set and cleared with the
  // owner's lock held (and this one), so that a thief, which holds the
  // owner's, reads the deeper frames' without taking their locks.
  OrderedOutput::Segment* resume CORVANE_GUARDED_BY(owner->mutex) = nullptr;

  // Whether every subdirectory has been handed out.
  bool handed_out() const CORVANE_REQUIRES(mutex) { return next >= subdirs.size(); }

  // The transitions of `openers`, each checked in a debug build: one opens
  // through the directory only while it is open, and lets go of it once.
  void begin_opening() CORVANE_REQUIRES(mutex) {
    assert(held.is_open() && "a subdirectory opened through a closed frame");
    ++openers;
  }
  void end_opening() CORVANE_REQUIRES(mutex) {
    assert(openers != 0 && "a frame let go of by more openers than it had");
    --openers;
  }
};

// Who asks whether a frame closes: the opener that lets go of it, the
// owner letting go of it as its anchor, the owner climbing up past it, the
// owner done with it (it leaves the frame).
enum class CloseAsk : std::uint8_t { opened_through, let_go, passed, left };

// The one rule for closing a frame's directory for good, path and all:
// once nothing is being opened through it (`openers`), and nothing will be:
// its owner is done with it (it left the frame, or passes it on the way
// up), or every subdirectory has been handed out and it is neither its
// owner's anchor (`pinned`) nor kept open. Closing past the budget, which
// keeps the path to open it again, is make_room's (climb.cpp), on a frame
// that is open, unpinned, not kept open and not opened through.
inline bool closes_for_good(const Frame& f, CloseAsk ask) CORVANE_REQUIRES(f.mutex) {
  if (f.openers != 0) return false;
  if (ask == CloseAsk::left || ask == CloseAsk::passed || f.left) return true;
  return !f.pinned && !f.kept_open && f.handed_out();
}

// Closes `f` for good when the rule says so; true when it is closed.
inline bool close_if_done(Frame& f, CloseAsk ask) CORVANE_REQUIRES(f.mutex) {
  if (!closes_for_good(f, ask)) return false;
  f.held.forget();
  return true;
}

// The resume segment of `f`, a frame of `w`'s, with `w`'s lock held.
inline OrderedOutput::Segment*& resume_of([[maybe_unused]] const Walker& w, Frame& f) CORVANE_REQUIRES(w.mutex) {
  assert(f.owner == &w);
  f.owner->mutex.assert_held();
  return f.resume;
}

// A subtree to walk: the subdirectory `entry` of `parent`, or without a
// parent the tree of `root`; the segment its output goes into and the
// place in the budget of the directory it opens first (a root's may be
// taken when it starts).
struct Task {
  Tree* tree = nullptr;
  std::shared_ptr<Frame> parent;
  std::size_t entry = 0;
  OrderedOutput::Segment* segment = nullptr;
  DirectoryBudget::Slot slot;
  std::string root;
  std::size_t display_root_len = 0;
};

}  // namespace corvane
