// The binder's events (binding/binder.hpp) packed as bytes, so that a
// worker's output is a string and telling it later is a loop. An event is
// its kind's byte and its outcome's, then each of its four texts as its
// length (7 bits a byte, the low bits first, the high bit set on every
// byte but the last) and the text. An event whose path is the one before
// it (a directory's binding lines) has the kind's high bit set instead of
// its path: the held-back record carries each directory's path once, and a
// binding line takes its project file's name and 5 bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "binding/binder.hpp"

namespace corvane {

// Events packed in order, as bytes.
struct PackedEvents {
  std::string data;

  bool empty() const { return data.empty(); }
  // What they hold in memory, as the held-back limit counts it.
  std::size_t size() const { return data.size(); }
  void clear() {
    data.clear();
    any_path_ = false;
  }
  // May throw std::bad_alloc, and then leaves them as they were.
  void put(const Event& e);

 private:
  // Where the last event's path lies in `data` (offset, length), for the
  // next one to refer to: the first event after a clear always spells its
  // own, so that packed events may be appended to others.
  struct Span {
    std::size_t at, size;
  } last_path_{0, 0};
  bool any_path_ = false;
};

// Tells the events packed in `data` to `to`, in order. One that `to`
// cannot take for want of memory (std::bad_alloc) goes untold; the rest
// are told.
void tell_all(std::string_view data, BindEvents& to);

// Events kept to be told later, in order.
class EventLog final : public BindEvents {
 public:
  PackedEvents events;

  void tell(const Event& e) override { events.put(e); }
  void clear() { events.clear(); }
};

}  // namespace corvane
