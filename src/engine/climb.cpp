#include "engine/climb.hpp"

#include <cassert>
#include <new>
#include <utility>

namespace corvane {

DirectoryBudget::Slot make_room(Walker& w, DirectoryBudget& budget) {
  if (DirectoryBudget::Slot s = budget.try_take()) return s;
  bool kept = false;
  {
    Lock lock(w.mutex);
    for (std::size_t i = 0; i + 1 < w.stack.size(); ++i) {
      Frame& f = *w.stack[i];
      Lock frame_lock(f.mutex);
      if (!f.held.is_open() || f.openers != 0 || f.pinned) continue;
      if (f.kept_open) {
        kept = true;
        continue;
      }
      return f.held.close_for_another();
    }
  }
  // Waiting is for a place that another thread gives back; one that this
  // thread keeps open could be what the others wait for.
  if (kept) return {};
  return budget.take_waiting();
}

void Climb::hold(std::shared_ptr<Frame> f, bool popped) {
  if (anchor_ == f) {
    popped_ = popped;
    return;
  }
  {
    Lock lock(f->mutex);
    assert(f->held.is_open() && "a closed directory made the anchor of the climb");
    f->pinned = true;
  }
  let_go();
  anchor_ = std::move(f);
  popped_ = popped;
}

void Climb::done_with(std::shared_ptr<Frame> f) {
  if (anchor_ == f) {
    popped_ = true;
    w_.ascent.clear();
    return;
  }
  // One that is kept open is where a climb starts instead of a level it
  // passes (and could not check).
  if (f->kept_open && f->held.is_open()) {
    hold(std::move(f), true);
    return;
  }
  if (anchor_) {
    try {
      w_.ascent.push_back(f->id);
    } catch (const std::bad_alloc&) {
      let_go();
    }
  }
  w_.leave(std::move(f));
}

void Climb::let_go() {
  w_.ascent.clear();
  if (!anchor_) return;
  {
    Frame& f = *anchor_;
    Lock lock(f.mutex);
    assert(f.pinned && "the anchor of the climb was not pinned");
    f.pinned = false;
    if (!popped_) close_if_done(f, CloseAsk::let_go);
  }
  if (popped_) w_.leave(std::move(anchor_));
  anchor_.reset();
  popped_ = false;
}

bool Climb::up(DirectoryBudget::Slot slot, const platform::Directory& from, const platform::DirectoryId& expected,
               std::string path, HeldDirectory& into) {
  if (!slot) {
    why_ = "no more directories may be held open, and those above it cannot be told from others when opened "
           "again; its remaining subdirectories are left as they are";
    return false;
  }
  failed_ = w_.ctx.binder.fs().open_parent(from, expected, std::move(path), into.dir);
  into.take_slot(std::move(slot));
  if (!failed_.ok()) why_ = failed_.reason;
  return failed_.ok();
}

const platform::Directory* Climb::climb_ascent(Frame& below, HeldDirectory (&levels)[2]) {
  const platform::Directory* from = &below.held.dir;
  for (std::size_t i = 0; i < w_.ascent.size(); ++i) {
    HeldDirectory& next = levels[i % 2];
    const bool ok = up(make_room(w_, budget_), *from, w_.ascent[i], {}, next);
    if (from != &below.held.dir) {
      // Two at a time: the level below the one just opened is done with.
      levels[(i + 1) % 2].close();
    } else if (ok) {
      // The anchor itself is passed: nothing more is opened through it.
      Lock lock(below.mutex);
      close_if_done(below, CloseAsk::passed);
    }
    if (!ok) return nullptr;
    from = &next.dir;
  }
  return from;
}

bool Climb::open_from_anchor(const std::shared_ptr<Frame>& top) {
  Frame* below = anchor_.get();
  if (!below) return false;
  {
    Lock lock(below->mutex);
    if (!below->held.is_open()) return false;
  }
  HeldDirectory levels[2];
  bool opened = false;
  if (const platform::Directory* from = climb_ascent(*below, levels)) {
    DirectoryBudget::Slot slot = make_room(w_, budget_);
    Lock lock(top->mutex);
    opened = up(std::move(slot), *from, top->id, top->held.dir.path(), top->held);
    // The anchor from now on: pinned before a thief can take from it.
    if (opened) top->pinned = true;
  }
  for (HeldDirectory& d : levels) d.close();
  return opened;
}

std::string_view Climb::reopen(const std::shared_ptr<Frame>& top) {
  why_ = "a directory below it moved while the walk was there; its remaining "
         "subdirectories are left as they are";
  bool opened = false;
  try {
    opened = open_from_anchor(top);
  } catch (const std::bad_alloc&) {
    why_ = "out of memory; its remaining subdirectories are left as they are";
  }
  w_.ascent.clear();
  if (opened) {
    hold(top, false);
    return {};
  }
  let_go();
  return why_;
}

}  // namespace corvane
