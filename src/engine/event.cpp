#include "engine/event.hpp"

#include <cstring>
#include <new>

namespace corvane {

namespace {

void put_text(std::string& data, std::string_view text) {
  const auto n = static_cast<std::uint32_t>(text.size());
  char length[sizeof n];
  std::memcpy(length, &n, sizeof n);
  data.append(length, sizeof n);
  data.append(text);
}

std::string_view take_text(std::string_view data, std::size_t& at) {
  std::uint32_t n = 0;
  std::memcpy(&n, data.data() + at, sizeof n);
  at += sizeof n;
  const std::string_view text = data.substr(at, n);
  at += n;
  return text;
}

void tell(EventKind kind, std::string_view a, std::string_view b, BindEvents& to) {
  switch (kind) {
    case EventKind::created: to.binding_file_created(a); break;
    case EventKind::written: to.binding_written(a, b); break;
    case EventKind::missing: to.binding_file_missing(a); break;
    case EventKind::out_of_date: to.binding_file_out_of_date(a); break;
    case EventKind::removed: to.binding_removed(a, b); break;
    case EventKind::file_removed: to.binding_file_removed(a); break;
    case EventKind::still_bound: to.binding_file_still_bound(a); break;
    case EventKind::failure: to.failure(a, b); break;
    case EventKind::done_created: to.binding_file_done(FileOutcome::created); break;
    case EventKind::done_updated: to.binding_file_done(FileOutcome::updated); break;
    case EventKind::done_current: to.binding_file_done(FileOutcome::current); break;
    case EventKind::done_deleted: to.binding_file_done(FileOutcome::deleted); break;
    case EventKind::taken_over: {
      // A section name holds no NUL: the first one ends it.
      const std::size_t nul = b.find('\0');
      to.binding_taken_over(a, b.substr(0, nul), nul == std::string_view::npos ? std::string_view() : b.substr(nul + 1));
      break;
    }
  }
}

}  // namespace

void PackedEvents::put(EventKind kind, std::string_view a, std::string_view b) {
  const std::size_t was = data.size();
  try {
    data += static_cast<char>(kind);
    put_text(data, a);
    put_text(data, b);
  } catch (...) {
    data.resize(was);
    throw;
  }
}

void tell_all(std::string_view data, BindEvents& to) {
  for (std::size_t at = 0; at < data.size();) {
    const auto kind = static_cast<EventKind>(data[at++]);
    const std::string_view a = take_text(data, at);
    const std::string_view b = take_text(data, at);
    try {
      tell(kind, a, b, to);
    } catch (const std::bad_alloc&) {
      // The events object could not take this one: it goes untold.
    }
  }
}

void EventLog::binding_file_done(FileOutcome o) {
  switch (o) {
    case FileOutcome::created: put(EventKind::done_created, {}, {}); break;
    case FileOutcome::updated: put(EventKind::done_updated, {}, {}); break;
    case FileOutcome::current: put(EventKind::done_current, {}, {}); break;
    case FileOutcome::deleted: put(EventKind::done_deleted, {}, {}); break;
  }
}

void EventLog::binding_taken_over(std::string_view path, std::string_view section, std::string_view old_value) {
  std::string b(section);
  b += '\0';
  b.append(old_value);
  put(EventKind::taken_over, path, b);
}

}  // namespace corvane
