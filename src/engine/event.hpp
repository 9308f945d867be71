// The binder's events as data: one packed form for every kind, so that a
// worker's output is a string of bytes and telling it later is a loop. An
// event is its kind's byte, then each of its two texts as a 4-byte length
// and the text: a binding line's event takes some 30 bytes held back
// instead of a record of 72 and its strings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binding/binder.hpp"

namespace corvane {

enum class EventKind : std::uint8_t {
  created,       // binding_file_created(a)
  written,       // binding_written(a, b)
  missing,       // binding_file_missing(a)
  out_of_date,   // binding_file_out_of_date(a)
  removed,       // binding_removed(a, b)
  file_removed,  // binding_file_removed(a)
  still_bound,   // binding_file_still_bound(a)
  failure,       // failure(a, b)
  done_created,  // binding_file_done(FileOutcome::created)
  done_updated,  // binding_file_done(FileOutcome::updated)
  done_current,  // binding_file_done(FileOutcome::current)
  done_deleted,  // binding_file_done(FileOutcome::deleted)
  taken_over,    // binding_taken_over(a, section, old value): b holds the section, a NUL, the old value
};

// Events packed in order, as bytes.
struct PackedEvents {
  std::string data;

  bool empty() const { return data.empty(); }
  // What they hold in memory, as the held-back limit counts it.
  std::size_t size() const { return data.size(); }
  void clear() { data.clear(); }
  // May throw std::bad_alloc, and then leaves them as they were.
  void put(EventKind kind, std::string_view a, std::string_view b);
};

// Tells the events packed in `data` to `to`, in order: the one place where
// an event becomes a call. One that `to` cannot take for want of memory
// (std::bad_alloc) goes untold; the rest are told.
void tell_all(std::string_view data, BindEvents& to);

// Events kept to be told later, in order.
class EventLog final : public BindEvents {
 public:
  PackedEvents events;

  void binding_file_created(std::string_view f) override { put(EventKind::created, f, {}); }
  void binding_written(std::string_view d, std::string_view n) override { put(EventKind::written, d, n); }
  void binding_file_missing(std::string_view f) override { put(EventKind::missing, f, {}); }
  void binding_file_out_of_date(std::string_view f) override { put(EventKind::out_of_date, f, {}); }
  void binding_removed(std::string_view d, std::string_view s) override { put(EventKind::removed, d, s); }
  void binding_file_removed(std::string_view f) override { put(EventKind::file_removed, f, {}); }
  void binding_file_still_bound(std::string_view f) override { put(EventKind::still_bound, f, {}); }
  void failure(std::string_view p, std::string_view r) override { put(EventKind::failure, p, r); }
  void binding_file_done(FileOutcome o) override;
  void binding_taken_over(std::string_view path, std::string_view section, std::string_view old_value) override;

  void clear() { events.clear(); }

 private:
  void put(EventKind kind, std::string_view a, std::string_view b) { events.put(kind, a, b); }
};

}  // namespace corvane
