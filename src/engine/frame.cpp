#include "engine/frame.hpp"

#include <new>

namespace corvane {

namespace {

constexpr std::size_t kept_free_frames = 64;

}  // namespace

std::shared_ptr<Frame> Walker::new_frame() {
  if (free_frames.empty()) return std::make_shared<Frame>(*this);
  std::shared_ptr<Frame> f = std::move(free_frames.back());
  free_frames.pop_back();
  return f;
}

void Walker::leave(std::shared_ptr<Frame> f) {
  assert(f->owner == this);
  {
    Lock lock(mutex);
    Lock frame_lock(f->mutex);
    f->left = true;
    // A thief that still opens through it closes it with its last
    // opening, and lets go of it then: it is not used again.
    if (!close_if_done(*f, CloseAsk::left)) return;
    assert(!f->pinned && "a frame left while it is its owner's anchor");
    f->subdirs.clear();
    f->kept_open = false;
    f->next = 0;
    f->left = false;
    f->pinned = false;
    resume_of(*this, *f) = nullptr;
  }
  // A few are kept for reuse (a bushy tree's walk goes up and down a few
  // levels at a time); the rest are freed, so that the way back up a deep
  // chain gives its frames back while it records the levels it passes.
  if (free_frames.size() >= kept_free_frames) return;
  try {
    free_frames.push_back(std::move(f));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace corvane
