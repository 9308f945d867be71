/*
 * Packs binder events into a byte string and later replays them into a BindEvents. put and
 * tell_all must write and read the fields in the same order. Nothing marks where an event ends, so
 * reading must start on an event's first byte.
 */
#include "engine/event.hpp"

#include <cstdint>
#include <new>

namespace corvane {

namespace {

// A length of 300 becomes the bytes 0xAC 0x02; an empty text is a single 0 byte.
void put_text(std::string& data, std::string_view text) {
  std::size_t n = text.size();
  while (n >= 0x80) {
    data += static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  data += static_cast<char>(n);
  data.append(text);
}

// `at` must stand on a length written by put_text, and ends just past the text. 0xAC 0x02 gives
// 0x2C + (2 << 7) = 300.
std::string_view take_text(std::string_view data, std::size_t& at) {
  std::size_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto u = static_cast<unsigned char>(data[at++]);
    n |= static_cast<std::size_t>(u & 0x7f) << shift;
    if ((u & 0x80) == 0) break;
  }
  const std::string_view text = data.substr(at, n);
  at += n;
  return text;
}

}  // namespace

// The kind's high bit: the path is the one of the event before.
constexpr unsigned char same_path = 0x80;

void PackedEvents::put(const Event& e) {
  const std::size_t was = data.size();
  const Span last_was = last_path_;
  const bool any_was = any_path_;
  const bool same = any_path_ && std::string_view(data).substr(last_path_.at, last_path_.size) == e.path;
  try {
    data += static_cast<char>(static_cast<unsigned char>(e.kind) | (same ? same_path : 0));
    data += static_cast<char>(e.outcome);
    if (!same) {
      put_text(data, e.path);
      // Taken after the append, so the offset skips the length bytes; an offset also survives
      // `data` reallocating.
      last_path_ = {data.size() - e.path.size(), e.path.size()};
      any_path_ = true;
    }
    put_text(data, e.name);
    put_text(data, e.value);
    put_text(data, e.value2);
  } catch (...) {
    // A half-written event would shift the reading of all that follow.
    data.resize(was);
    last_path_ = last_was;
    any_path_ = any_was;
    throw;
  }
}

void tell_all(std::string_view data, BindEvents& to) {
  std::string_view path;
  for (std::size_t at = 0; at < data.size();) {
    Event e;
    const auto kind = static_cast<unsigned char>(data[at++]);
    e.kind = static_cast<EventKind>(kind & ~same_path);
    e.outcome = static_cast<FileOutcome>(data[at++]);
    // Otherwise `path` still holds the earlier event's.
    if ((kind & same_path) == 0) path = take_text(data, at);
    e.path = path;
    e.name = take_text(data, at);
    e.value = take_text(data, at);
    e.value2 = take_text(data, at);
    // `at` is already past this event, so the loop can go on after a failure.
    try {
      to.tell(e);
    } catch (const std::bad_alloc&) {
      // The events object could not take this one: it goes untold.
    }
  }
}

}  // namespace corvane
