// Binding the project files of whole directory trees: the walk, the project
// search of each directory and the binding files they lead to. What happens
// is told to an events object; the binder itself prints nothing.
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
  // when given less. POSIX only: on Windows every directory from the root
  // down to the one walked stays open, and this is not looked at.
  std::size_t directory_budget = 0;
  // Where the walk counts the files of newer project types that it leaves
  // unbound; none when null.
  UnboundCounts* unbound = nullptr;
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

// What the binder tells of its work. Paths called `shown` are the part of
// a path below the root of its tree: empty for the root itself, otherwise
// beginning with the separator (a root that ends in the separator keeps
// it), so that "." and `shown` print the path relative to the root. Each
// tree's events arrive in the order of a single-threaded depth-first walk,
// and the trees' in the order their roots were added, on the thread that
// adds the roots (add_root, finish, bind_tree), whatever the number of jobs.
class BindEvents {
 public:
  virtual ~BindEvents() = default;
  virtual void binding_file_created(std::string_view shown_file) = 0;
  virtual void binding_written(std::string_view shown_dir, std::string_view name) = 0;
  // Check mode: a binding file that a run would create, or change.
  virtual void binding_file_missing(std::string_view shown_file) = 0;
  virtual void binding_file_out_of_date(std::string_view shown_file) = 0;
  // Unbinding: a section taken out, a binding file deleted since nothing
  // else was left in it, and (check mode) a binding file that still holds
  // sections of this provider.
  virtual void binding_removed(std::string_view shown_dir, std::string_view section) = 0;
  virtual void binding_file_removed(std::string_view shown_file) = 0;
  virtual void binding_file_still_bound(std::string_view shown_file) = 0;
  // Something failed; `path` is the whole path it concerns.
  virtual void failure(std::string_view path, std::string_view reason) = 0;
  // What came of a binding file (binding and unbinding; not told in
  // check mode).
  virtual void binding_file_done(FileOutcome /*outcome*/) {}
  // A binding written over another provider's: the section `section` of
  // the binding file `path` (the whole path) held `old_value` as its
  // SCC_Aux_Path (as the reader sees it, quotes kept). Told after the file
  // was written (in a dry run: in its place).
  virtual void binding_taken_over(std::string_view /*path*/, std::string_view /*section*/,
                                  std::string_view /*old_value*/) {}
};

class TreeBinder {
 public:
  // `fs` is copied for each walking thread; its fault injector, if any, is
  // shared by them.
  TreeBinder(const platform::FileSystem& fs, BindSettings settings, BindEvents& events);
  // Finishes the trees still being walked (finish).
  ~TreeBinder();
  TreeBinder(const TreeBinder&) = delete;
  TreeBinder& operator=(const TreeBinder&) = delete;

  // Walks the tree rooted at `root`, depth first and pre-order: each
  // directory's project files are bound before its subdirectories are
  // entered, and each subdirectory's tree is finished before the next one,
  // all in the platform's listing order. Subdirectories whose names begin
  // with "." and links and mount points are not entered; a root that is a
  // link is followed. `display_root_len` leading characters of each path
  // are left out of the shown paths of the events.
  //
  // The trees of the roots added are walked side by side (with more than
  // one job), their events told in the order the roots were added, each
  // tree's after the one before: add_root may return before its tree is
  // done, and tells what is ready of the trees before. `root` is copied.
  void add_root(std::string_view root, std::size_t display_root_len);

  // Walks what is left of the trees added, telling their events; when it
  // returns, every tree added is done and told.
  void finish();

  // One tree, whole: add_root, then finish.
  void bind_tree(std::string_view root, std::size_t display_root_len);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvane
