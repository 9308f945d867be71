#include "engine/event.hpp"

#include <cstdint>
#include <new>

namespace corvane {

namespace {

void put_text(std::string& data, std::string_view text) {
  std::size_t n = text.size();
  while (n >= 0x80) {
    data += static_cast<char>((n & 0x7f) | 0x80);
    n >>= 7;
  }
  data += static_cast<char>(n);
  data.append(text);
}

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

void PackedEvents::put(const Event& e) {
  const std::size_t was = data.size();
  try {
    data += static_cast<char>(e.kind);
    data += static_cast<char>(e.outcome);
    put_text(data, e.path);
    put_text(data, e.name);
    put_text(data, e.value);
    put_text(data, e.value2);
  } catch (...) {
    data.resize(was);
    throw;
  }
}

void tell_all(std::string_view data, BindEvents& to) {
  for (std::size_t at = 0; at < data.size();) {
    Event e;
    e.kind = static_cast<EventKind>(data[at++]);
    e.outcome = static_cast<FileOutcome>(data[at++]);
    e.path = take_text(data, at);
    e.name = take_text(data, at);
    e.value = take_text(data, at);
    e.value2 = take_text(data, at);
    try {
      to.tell(e);
    } catch (const std::bad_alloc&) {
      // The events object could not take this one: it goes untold.
    }
  }
}

}  // namespace corvane
