#include "engine/frame.hpp"

#include <new>

namespace corvane {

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
  try {
    free_frames.push_back(std::move(f));
  } catch (const std::bad_alloc&) {
  }
}

}  // namespace corvane
