// The step of the walk, the same for every thread: one directory's work. It opens the
// directory (a root by its path, or a subdirectory through its open
// parent), lists it, binds its project files and collects the
// subdirectories to walk; what it tells goes to the thread's events. Every
// std::bad_alloc of a step is caught here, at the directory it concerns,
// reported, and the walk goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "binding/binder.hpp"
#include "binding/directory.hpp"
#include "engine/event.hpp"
#include "platform/fs.hpp"

namespace corvane {

// What a directory that cannot be walked for want of memory is reported
// with, wherever in the walk that happens.
inline constexpr std::string_view out_of_memory_reason = "out of memory; the directory is left as it is";

// The subdirectories of a directory that the walk enters, in the order of
// their names (name_order.hpp), once the listing is read:
// only their names are kept, not the listing.
using Subdirectories = KeptNames;

// What one walking thread works with, from directory to directory.
struct WalkContext {
  WalkContext(const platform::FileSystem& fs, const BindSettings& settings) : binder(fs, settings) {}

  DirectoryBinder binder;
  platform::Listing listing;  // reused from one directory to the next
  EventLog log;               // what the thread records when it may not tell at once
  BindEvents* events = &log;  // where this step tells: `log`, or the events object itself
};

// Which directory a step works in: the root `root`, or the subdirectory
// `entry` of the open directory `parent`.
struct StepTarget {
  const platform::Directory* parent = nullptr;
  const Subdirectories* siblings = nullptr;
  const Subdirectories::Entry* entry = nullptr;
  std::string_view root;
};

// Opens the target into `dir`, lists it and binds its project files, and
// puts its subdirectories into `subdirs`. True when `dir` was opened and
// listed (it stays open, and `subdirs` may be empty); false when there is
// nothing more to do here (what failed is reported; a directory that is
// merely skipped is not).
bool walk_step(WalkContext& ctx, const StepTarget& target, std::size_t display_root_len, platform::Directory& dir,
               Subdirectories& subdirs);

}  // namespace corvane
