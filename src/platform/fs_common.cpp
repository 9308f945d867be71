// What the file-system layer does the same on every system: the sequence of
// a replacement with its hook points, the temporary names and the paths
// that messages and hooks are given.
#include "platform/fs.hpp"
#include "platform/fs_detail.hpp"

namespace corvane::platform {

// Runs a file's replacement as a chain of create, write, flush, check and rename, in which a
// failed step skips the later ones but not the clean-up of the temporary file. The hooked steps
// ask refuse first, so a test can fail one before the system is asked. Temporary names come from
// one generator shared by the process's threads.
bool FileSystem::start_opening(const Directory& parent, std::string_view name, Directory& out) const {
  out.close();
  out.path_ = parent.path_;
  append_component(out.path_, name);
  return !refuse(Op::open, out);
}

std::string entry_path(const Directory& dir, std::string_view name) {
  std::string path = dir.path();
  append_component(path, name);
  return path;
}

// True means that the operation must fail; without hooks nothing is refused.
bool FileSystem::refuse(Op op, const Directory& dir, std::string_view name) const {
  if (!hooks_) return false;
  if (name.empty()) return hooks_->before(op, dir.path());
  return hooks_->before(op, entry_path(dir, name));
}

namespace detail {

// The atomic step gives concurrent calls different counts without a lock. Names can still repeat,
// since only six base-36 digits of the mixed value are kept.
std::string TempNames::next() {
  std::uint64_t z = seed_ + 0x9e3779b97f4a7c15ull * (counter_.fetch_add(1, std::memory_order_relaxed) + 1);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  z ^= z >> 31;
  std::string name(temp_file_prefix);
  for (std::size_t i = 0; i < temp_name_random_length; ++i) {
    // Lowest digit first: z = 37 gives "1" (37 % 36), then "1" (37 / 36), then four zeros.
    name += temp_name_characters[z % temp_name_characters.size()];
    z /= temp_name_characters.size();
  }
  return name;
}

TempNames& temp_names() {
  // Never destroyed: a thread may still draw while the process ends.
  static TempNames* const names = new TempNames(random_seed());
  return *names;
}

std::string draw_temp_name(Hooks* hooks) {
  std::string name = temp_names().next();
  if (hooks) hooks->choose_temp_name(name);
  return name;
}

}  // namespace detail

std::string random_temp_file_name() { return detail::temp_names().next(); }

Status FileSystem::replace_file(const Directory& dir, std::string_view name, std::string_view content,
                                const FileInfo* existing) {
  // Refused before a temporary file exists, so there is nothing to clean up.
  if (refuse(Op::create, dir, name)) return injected(Op::create);
  detail::TempFile t;
  if (Status s = detail::create_temp(dir, name, existing, hooks_, t); !s.ok()) {
    // Created, but not made what it must be (its lock or owner): it goes.
    if (t.handle != -1 && !t.name.empty()) {
      std::string reason;
      if (!detail::remove_temp(dir, t, reason)) {
        s.leftover = entry_path(dir, t.name);
        s.leftover_reason = std::move(reason);
      }
    }
    detail::close_temp(t);
    return s;
  }

  Status result;
  if (refuse(Op::write, dir, name)) result = injected(Op::write);
  else result = detail::write_temp(t, content);
  if (result.ok()) {
    if (refuse(Op::flush, dir, name)) result = injected(Op::flush);
    else result = detail::flush_temp(t);
  }
  // Checked after the slow writing and flushing, to leave little time for a change before the
  // rename.
  if (result.ok()) result = detail::check_still_writable(dir, name);

  bool temp_gone = false;
  if (result.ok()) {
    if (refuse(Op::rename, dir, name)) result = injected(Op::rename);
    else if (existing) result = detail::commit_replace(dir, t, name, *existing, temp_gone);
    else result = detail::commit_new(dir, t, name, temp_gone);
  }
  // Reached after success too, when the commit left the temporary name in place; a leftover
  // already reported is kept.
  if (!temp_gone && result.leftover.empty()) {
    std::string reason;
    if (refuse(Op::remove, dir, t.name)) reason = "injected failure of remove";
    else detail::remove_temp(dir, t, reason);
    if (!reason.empty()) {
      result.leftover = entry_path(dir, t.name);
      result.leftover_reason = std::move(reason);
    }
  }
  // Closed only after the removal, so that the file stays held against another run's sweep until
  // then.
  detail::close_temp(t);
  return result;
}

}  // namespace corvane::platform
