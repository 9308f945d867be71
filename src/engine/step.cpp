/*
 * Does the work of one directory in a single pass. The target is opened, its listing is fed piece
 * by piece both to the binder and to the list of subdirectories, the names are sorted, and only
 * then does the binder finish. Failures become events in the context's sink and a false return, so
 * the caller has no error to handle.
 */
#include "engine/step.hpp"

#include <algorithm>
#include <new>

#include "binding/name_order.hpp"

namespace corvane {

namespace {


bool is_walked_subdirectory(const platform::Listing& listing, const platform::DirEntry& e) {
  return e.kind == platform::EntryKind::directory && listing.name(e).front() != '.';
}

void report_root_failure(BindEvents& events, std::string_view root, const Status& s) {
  if (s.code == Errc::not_found) events.tell(Event::failure(root, "no such directory"));
  else if (s.code == Errc::not_directory) events.tell(Event::failure(root, "not a directory"));
  else events.tell(Event::failure(root, s.reason));
}

bool open_target(WalkContext& ctx, const StepTarget& t, platform::Directory& dir) {
  // A null parent marks a root, and then siblings and entry are not read. The tree event comes
  // before the open, so a root's failure follows its own heading.
  if (!t.parent) {
    ctx.events->tell(Event::tree(t.root));
    Status s = ctx.binder.fs().open_root(std::string(t.root), dir);
    if (!s.ok()) report_root_failure(*ctx.events, t.root, s);
    return s.ok();
  }
  const std::string_view name = t.siblings->name(*t.entry);
  if (t.entry->unrepresentable) {
    ctx.events->tell(Event::failure(platform::entry_path(*t.parent, name), invalid_name_reason));
    return false;
  }
  Status s = ctx.binder.fs().open_subdirectory(*t.parent, name, dir);
  // A status can be neither ok nor failed: that directory is skipped without an event.
  if (s.ok()) return true;
  if (s.failed()) ctx.events->tell(Event::failure(dir.path().empty() ? platform::entry_path(*t.parent, name) : dir.path(), s.reason));
  return false;
}

}  // namespace

bool walk_step(WalkContext& ctx, const StepTarget& t, std::size_t display_root_len, platform::Directory& dir,
               Subdirectories& subdirs) {
  // Cleared before anything can fail; with the clears below, a false return always leaves this
  // empty.
  subdirs.clear();
  try {
    if (!open_target(ctx, t, dir)) return false;
    // Read a piece at a time: what the directory keeps is what the binding
    // needs and the subdirectories' names.
    struct Pieces final : platform::ListingPieces {
      Pieces(DirectoryBinder& b, Subdirectories& s) : binder(b), subdirs(s) {}
      DirectoryBinder& binder;
      Subdirectories& subdirs;
      void take(const platform::Listing& piece) override {
        binder.add(piece);
        for (const platform::DirEntry& e : piece.entries) {
          if (!is_walked_subdirectory(piece, e)) continue;
          // The flag travels with the name, so an unrepresentable one is reported by its own step,
          // in sorted order.
          subdirs.add(piece.name(e), KeptName{0, 0, e.unrepresentable});
        }
      }
    } pieces(ctx.binder, subdirs);
    // Must precede the listing, which calls take, and so add, while it runs.
    ctx.binder.begin();
    Status s = ctx.binder.fs().list_directory(dir, ctx.listing, &pieces);
    // Some pieces may already have been taken: finish is skipped and the names dropped, so a
    // partial listing leads to no descent.
    if (!s.ok()) {
      ctx.events->tell(Event::failure(dir.path(), s.reason));
      subdirs.clear();
      dir.close();
      return false;
    }
    // Subdirectories are walked in the order of their names, as NTFS lists
    // them, whatever order the listing came in.
    std::sort(subdirs.entries.begin(), subdirs.entries.end(),
              [&subdirs](const KeptName& x, const KeptName& y) { return name_before(subdirs.name(x), subdirs.name(y)); });
    ctx.binder.finish(dir, display_root_len, *ctx.events);
    return true;
  } catch (const std::bad_alloc&) {
    ctx.listing.clear();
    subdirs.clear();
    // Asked before the close, because it picks the path to report: the directory's own if it was
    // open, else its parent's, else the root as given.
    const bool opened = dir.is_open();
    dir.close();
    try {
      if (opened) ctx.events->tell(Event::failure(dir.path(), out_of_memory_reason));
      else if (t.parent) ctx.events->tell(Event::failure(t.parent->path(), out_of_memory_reason));
      else ctx.events->tell(Event::failure(t.root, out_of_memory_reason));
    } catch (const std::bad_alloc&) {
      // Not even the report fits: the directory goes untold.
    }
    return false;
  }
}

}  // namespace corvane
