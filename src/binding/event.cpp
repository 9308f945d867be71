/*
 * Replays a recorded event as the BindEvents call it stands for, and packs two of the log's calls
 * into events. An event has two texts, a and b, so a file's outcome is folded into the kind, while
 * a takeover's section and old value share b with a NUL between them. tell undoes both encodings
 * and must change together with the EventLog methods.
 */
#include "binding/event.hpp"

namespace corvane {

void tell(const Event& e, BindEvents& to) {
  switch (e.kind) {
    case EventKind::created: to.binding_file_created(e.a); break;
    case EventKind::written: to.binding_written(e.a, e.b); break;
    case EventKind::missing: to.binding_file_missing(e.a); break;
    case EventKind::out_of_date: to.binding_file_out_of_date(e.a); break;
    case EventKind::removed: to.binding_removed(e.a, e.b); break;
    case EventKind::file_removed: to.binding_file_removed(e.a); break;
    case EventKind::still_bound: to.binding_file_still_bound(e.a); break;
    case EventKind::failure: to.failure(e.a, e.b); break;
    case EventKind::done_created: to.binding_file_done(FileOutcome::created); break;
    case EventKind::done_updated: to.binding_file_done(FileOutcome::updated); break;
    case EventKind::done_current: to.binding_file_done(FileOutcome::current); break;
    case EventKind::done_deleted: to.binding_file_done(FileOutcome::deleted); break;
    case EventKind::taken_over: {
      // A section name holds no NUL: the first one ends it.
      const std::string_view b = e.b;
      const std::size_t nul = b.find('\0');
      // "App\0old" gives "App" and "old"; without a NUL, all of b is the section and the old value
      // is empty.
      to.binding_taken_over(e.a, b.substr(0, nul), nul == std::string_view::npos ? std::string_view() : b.substr(nul + 1));
      break;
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

// The section goes first because tell splits at the first NUL, so further NULs in old_value
// survive.
void EventLog::binding_taken_over(std::string_view path, std::string_view section, std::string_view old_value) {
  std::string b(section);
  b += '\0';
  b.append(old_value);
  put(EventKind::taken_over, path, b);
}

}  // namespace corvane
