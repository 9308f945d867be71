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
  }
}

}  // namespace corvane
