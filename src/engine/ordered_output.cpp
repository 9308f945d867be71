#include "engine/ordered_output.hpp"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

namespace corvane {

OrderedOutput::Segment* OrderedOutput::begin_tree() {
  Lock lock(mutex_);
  segments_.emplace_back();
  Segment& s = segments_.back();
  s.self = std::prev(segments_.end());
  return &s;
}

bool OrderedOutput::reserve(Spare& spare) noexcept {
  try {
    while (spare.size() < 2) spare.emplace_back();
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

OrderedOutput::Segment* OrderedOutput::theft(Segment* end, Segment*& resume, Spare& spare) {
  if (resume) return link(resume->self, spare);
  Segment* thief = link(std::next(end->self), spare);
  resume = link(std::next(thief->self), spare);
  return thief;
}

OrderedOutput::Segment* OrderedOutput::link(std::list<Segment>::iterator before, Spare& spare) {
  segments_.splice(before, spare, spare.begin());
  auto it = std::prev(before);
  it->self = it;
  return &*it;
}

void OrderedOutput::append(Segment* s, EventLog& log) {
  if (log.events.empty()) return;
  Lock lock(mutex_);
  append_locked(s, log);
}

void OrderedOutput::append_and_wait(Segment* s, EventLog& log) {
  if (log.events.empty() && !over_.load(std::memory_order_relaxed)) return;
  Lock lock(mutex_);
  if (!log.events.empty()) append_locked(s, log);
  while (must_wait_locked(s)) room_.wait(mutex_);
}

void OrderedOutput::append_locked(Segment* s, EventLog& log) {
  const std::size_t bytes = log.events.size();
  if (s->events.empty()) {
    s->events.data.swap(log.events.data);
  } else {
    s->events.data.append(log.events.data);
  }
  log.events.clear();
  set_held(held_ + bytes);
  // The telling thread is woken by an append to the head only where it
  // waits for its own segment (tell_until); otherwise it looks at the head
  // now and then (tell_for) and when it closes: woken at every directory's
  // events, it would wake as often as the walkers append.
  if (&segments_.front() == s && until_waiting_) filled_.notify_one();
}

bool OrderedOutput::must_wait(const Segment* s) {
  Lock lock(mutex_);
  return must_wait_locked(s);
}

void OrderedOutput::wait_for_room(const Segment* s) {
  Lock lock(mutex_);
  while (must_wait_locked(s)) room_.wait(mutex_);
}

void OrderedOutput::close(Segment* s) {
  Lock lock(mutex_);
  close_locked(s);
}

void OrderedOutput::close_locked(Segment* s) {
  s->closed = true;
  if (&segments_.front() == s) filled_.notify_one();
}

bool OrderedOutput::is_empty_head(const Segment* s) {
  Lock lock(mutex_);
  return &segments_.front() == s && s->events.empty();
}

bool OrderedOutput::tell_head(BindEvents& to, std::string& scratch) {
  if (segments_.empty()) return false;
  Segment& h = segments_.front();
  if (!h.events.empty()) {
    scratch.swap(h.events.data);
    const bool was_over = held_ > held_limit_;
    set_held(held_ - scratch.size());
    // Waiting threads are woken when there is room again, not at every
    // telling: a dozen threads woken to wait again cost more than the
    // telling.
    if (was_over && held_ <= held_limit_) room_.notify_all();
    // Told without the lock: the events object may take its time, and the
    // head's thread goes on filling it meanwhile.
    mutex_.unlock();
    tell_all(scratch, to);
    scratch.clear();
    mutex_.lock();
    return true;
  }
  if (!h.closed) return false;
  segments_.pop_front();
  room_.notify_all();
  return true;
}

bool OrderedOutput::tell_ready(BindEvents& to) {
  std::string scratch;
  Lock lock(mutex_);
  while (tell_head(to, scratch)) {
  }
  return segments_.empty();
}

void OrderedOutput::tell_until(BindEvents& to, const Segment* mine) {
  std::string scratch;
  Lock lock(mutex_);
  for (;;) {
    while (tell_head(to, scratch)) {
    }
    if (segments_.empty() || (mine && !must_wait_locked(mine))) return;
    until_waiting_ = true;
    filled_.wait(mutex_);
    until_waiting_ = false;
  }
}

bool OrderedOutput::tell_for(BindEvents& to, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  std::string scratch;
  Lock lock(mutex_);
  for (;;) {
    while (tell_head(to, scratch)) {
    }
    if (segments_.empty()) return true;
    // Every millisecond while much is held back: threads wait for room.
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return false;
    const auto look = held_ > held_limit_ / 4 ? std::min(until, now + std::chrono::milliseconds(1)) : until;
    filled_.wait_until(mutex_, look);
  }
}

}  // namespace corvane
