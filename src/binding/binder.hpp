// What a binding run is given and what it tells: the settings of a run and
// the events of the binding domain (the project search of a directory and
// the binding files it leads to). The walk that drives it over whole trees
// is the engine's (engine/tree_binder.hpp); neither prints anything.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "binding/patterns.hpp"
#include "platform/fs.hpp"

namespace corvane {

class WouldWrite;

// Project types that newer Visual Studio versions create and that the
// built-in patterns do not bind, by extension in lower case.
inline constexpr std::array<std::string_view, 15> newer_project_types = {
    "vcxproj", "vcxitems", "fsproj", "sqlproj", "wixproj", "shproj", "pyproj", "njsproj",
    "jsproj",  "esproj",   "wapproj", "slnx",  "dcproj",  "ccproj", "sfproj",
};

// The files of those types that a walk saw and left unbound (no pattern
// matched them), by index in newer_project_types. Counted by every walking
// thread as it goes: the order of the walk does not matter to a total, and
// so the counts need no events.
struct UnboundCounts {
  std::array<std::atomic<std::size_t>, newer_project_types.size()> by_type{};
};

// What a run does with what it finds.
enum class Mode {
  write,    // create and update binding files
  dry_run,  // the same walk and events, but no file is changed
  check,    // report binding files that a run would change, change nothing
};

struct BindSettings {
  // SCC_Aux_Path's value, quotes included, in the binding files' code page.
  std::string aux_path_value;
  // The same in UTF-8, for a file that begins with a UTF-8 byte-order mark;
  // empty when its bytes are those of aux_path_value (ASCII values, and
  // POSIX, where nothing is converted).
  std::string aux_path_value_utf8;
  Mode mode = Mode::write;
  // Take this provider's sections out of every binding file instead of
  // writing bindings.
  bool unbind = false;
  PatternSet patterns;
  // Walking threads: 1 walks on the caller's thread and starts none.
  unsigned jobs = 1;
  // More walking threads, up to this many, while the walk waits on its
  // listings rather than computing (a network share, a cold disk): what
  // the run's default jobs allow. At most `jobs`: the number stays `jobs`.
  unsigned most_jobs = 0;
  // Output of a parallel walk held back for ordering (bytes of recorded
  // events) above which a worker whose output is not told next waits. Set
  // so that a dense tree (half its directories with a binding file) stays
  // within 8 MiB of memory and its workers seldom wait.
  std::size_t held_output_limit = std::size_t{2} << 20;
  // Directories that the walk may hold open at once, all threads
  // together; 0 for no limit. Past it, a thread closes directories above
  // the one it works in and opens each again from below ("..") when it
  // comes back to it. The walk needs 2 * jobs + 1 at least and takes that
  // when given less. POSIX only (platform::directories_have_budget): on
  // Windows handles are not scarce, a directory is closed once nothing more
  // is opened through it, as elsewhere, but never earlier, and this is not
  // looked at.
  std::size_t directory_budget = 0;
  // Where the walk counts the files of newer project types that it leaves
  // unbound; none when null.
  UnboundCounts* unbound = nullptr;
  // A dry run's or a check's record of what it would have written
  // (would_write.hpp), which later trees read as a run would read the
  // files; set by the walk for those modes, null otherwise.
  WouldWrite* would_write = nullptr;
};

// How one binding file came out, told once its bytes are on disk (in a
// dry run: once it is known what a run would do). A file whose writing
// failed is told as a failure instead.
enum class FileOutcome : std::uint8_t {
  created,  // made new
  updated,  // changed
  current,  // already held every binding: nothing written
  deleted,  // unbinding: removed, nothing else was left in it
};

// What the binder tells of its work, as data: one type for every kind, so
// that the walk records, replays and tells them alike, and a new kind is
// written here and where it is printed (ConsoleEvents::tell).
//
// Paths called `shown` are the part of a path below the root of its tree:
// empty for the root itself, otherwise beginning with the separator (a
// root that ends in the separator keeps it), so that "." and `shown` print
// the path relative to the root. Each tree's events arrive in the order of
// a single-threaded depth-first walk, and the trees' in the order their
// roots were added, on the thread that adds the roots (add_root, finish,
// bind_tree), whatever the number of jobs.
enum class EventKind : std::uint8_t {
  created,       // a binding file made: `path` shown
  written,       // a binding written: `path` the shown directory, `name` the project file
  missing,       // check mode: a binding file that a run would create (`path` shown)
  out_of_date,   // check mode: a binding file that a run would change (`path` shown)
  removed,       // unbinding: a section taken out: `path` the shown directory, `name` the section
  file_removed,  // unbinding: a binding file deleted, nothing else was left in it (`path` shown)
  still_bound,   // unbinding, check mode: a binding file with sections of this provider (`path` shown)
  failure,       // something failed: `path` the whole path it concerns, `name` the reason
  // What came of a binding file (`outcome`), binding and unbinding, once
  // its bytes are on disk (in a dry run: once it is known what a run would
  // do); not told in check mode, nor for a file whose writing failed.
  done,
  // A binding written over another provider's: the section `name` of the
  // binding file `path` (whole) held `value` as its SCC_Aux_Path and
  // `value2` as its SCC_Project_Name (as the reader sees them, quotes kept;
  // empty when absent). Told after the file was written (in a dry run: in
  // its place).
  taken_over,
  // An existing binding file that the run changes (`path` shown), told
  // where `created` would be: before its `written` events, and only when
  // nothing known beforehand keeps it from being written.
  updated,
  // A tree's walk begins: `path` its root as it was added (whole), told
  // before anything else of the tree.
  tree,
};

// Of each kind, by EventKind: its name in the tests' records, whether its
// `path` is shown (below the root) rather than whole, and whether it is a
// line of the account rather than only a count.
struct EventKindInfo {
  std::string_view name;
  bool shown;
  bool line;
};
inline constexpr std::array<EventKindInfo, 12> event_kinds = {{
    {"created", true, true},
    {"written", true, true},
    {"missing", true, true},
    {"stale", true, true},
    {"removed", true, true},
    {"file removed", true, true},
    {"bound", true, true},
    {"failure", false, true},
    {"done", false, false},
    {"taken over", false, true},
    {"updated", true, true},
    {"tree", false, false},
}};
inline constexpr const EventKindInfo& info(EventKind k) { return event_kinds[static_cast<std::size_t>(k)]; }
static_assert(event_kinds.size() == static_cast<std::size_t>(EventKind::tree) + 1 &&
                  event_kinds[static_cast<std::size_t>(EventKind::failure)].name == "failure" &&
                  event_kinds[static_cast<std::size_t>(EventKind::taken_over)].name == "taken over" &&
                  event_kinds[static_cast<std::size_t>(EventKind::tree)].name == "tree",
              "a row of event_kinds for every EventKind, in its order");

// One event. Its texts are views: valid while it is being told.
struct Event {
  EventKind kind = EventKind::failure;
  FileOutcome outcome = FileOutcome::created;  // done
  std::string_view path;
  std::string_view name;
  std::string_view value;
  std::string_view value2;

  static Event created(std::string_view shown_file) { return {EventKind::created, {}, shown_file, {}, {}, {}}; }
  static Event updated(std::string_view shown_file) { return {EventKind::updated, {}, shown_file, {}, {}, {}}; }
  static Event tree(std::string_view root) { return {EventKind::tree, {}, root, {}, {}, {}}; }
  static Event written(std::string_view shown_dir, std::string_view project) {
    return {EventKind::written, {}, shown_dir, project, {}, {}};
  }
  static Event missing(std::string_view shown_file) { return {EventKind::missing, {}, shown_file, {}, {}, {}}; }
  static Event out_of_date(std::string_view shown_file) { return {EventKind::out_of_date, {}, shown_file, {}, {}, {}}; }
  static Event removed(std::string_view shown_dir, std::string_view section) {
    return {EventKind::removed, {}, shown_dir, section, {}, {}};
  }
  static Event file_removed(std::string_view shown_file) { return {EventKind::file_removed, {}, shown_file, {}, {}, {}}; }
  static Event still_bound(std::string_view shown_file) { return {EventKind::still_bound, {}, shown_file, {}, {}, {}}; }
  static Event failure(std::string_view path, std::string_view reason) {
    return {EventKind::failure, {}, path, reason, {}, {}};
  }
  static Event done(FileOutcome o) { return {EventKind::done, o, {}, {}, {}, {}}; }
  static Event taken_over(std::string_view path, std::string_view section, std::string_view old_aux_path,
                          std::string_view old_project_name) {
    return {EventKind::taken_over, {}, path, section, old_aux_path, old_project_name};
  }
};

// Where the events go: the run's console, a thread's record, a test's.
class BindEvents {
 public:
  virtual ~BindEvents() = default;
  // May throw std::bad_alloc.
  virtual void tell(const Event& e) = 0;
};


}  // namespace corvane
