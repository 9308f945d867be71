// What the file-system layer does the same on every system: the sequence of
// a replacement with its fault-injection points, and temporary names.
#include <atomic>
#include <mutex>

#include "platform/fs.hpp"
#include "platform/fs_detail.hpp"

namespace corvane::platform {

namespace {

Status injected(const char* op) { return fail(Errc::other, std::string("injected failure of ") + op); }

std::string joined(const Directory& dir, std::string_view name) {
  std::string path = dir.path();
  append_component(path, name);
  return path;
}

// splitmix64 over a seed from the system and a counter: names differ from
// one call to the next and from one process (or machine) to another.
std::uint64_t next_random() {
  static std::once_flag once;
  static std::uint64_t seed = 0;
  static std::atomic<std::uint64_t> counter{0};
  std::call_once(once, [] { seed = detail::random_seed(); });
  std::uint64_t z = seed + 0x9e3779b97f4a7c15ull * (counter.fetch_add(1, std::memory_order_relaxed) + 1);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

bool FileSystem::inject(const char* op, const Directory& dir, std::string_view name) {
  if (!faults_) return false;
  return faults_->should_fail(op, name.empty() ? dir.path() : joined(dir, name));
}

std::string random_temp_file_name() {
  static constexpr char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::uint64_t r = next_random();
  std::string name = "MSSCC~000000";
  for (std::size_t i = 6; i < name.size(); ++i) {
    name[i] = digits[r % 36];
    r /= 36;
  }
  return name;
}

Status FileSystem::replace_file(const Directory& dir, std::string_view name, std::string_view content,
                                const FileInfo* existing) {
  if (inject("create", dir, name)) return injected("create");
  detail::TempFile t;
  Status s;
  // A name that another run (or a file of any other program) holds is
  // never touched: another name is drawn.
  for (int attempt = 0; attempt < 64; ++attempt) {
    t.name = random_temp_file_name();
    if (faults_) faults_->choose_temp_name(t.name);
    s = detail::create_temp(dir, t, existing);
    if (s.code != Errc::exists) break;
  }
  if (!s.ok()) {
    // Created, but not made what it must be (its lock or owner): it goes.
    if (t.handle != -1) {
      std::string reason;
      if (!detail::remove_temp(dir, t, reason)) {
        s.leftover = joined(dir, t.name);
        s.leftover_reason = std::move(reason);
      }
    }
    detail::close_temp(t);
    return s;
  }

  Status result;
  if (inject("write", dir, name)) result = injected("write");
  else result = detail::write_temp(t, content);
  if (result.ok()) {
    if (inject("flush", dir, name)) result = injected("flush");
    else result = detail::flush_temp(t);
  }
  if (result.ok()) result = detail::check_still_writable(dir, name);

  bool temp_gone = false;
  if (result.ok()) {
    if (inject("rename", dir, name)) result = injected("rename");
    else if (existing) result = detail::commit_replace(dir, t, name, *existing, temp_gone);
    else result = detail::commit_new(dir, t, name, temp_gone);
  }
  if (!temp_gone && result.leftover.empty()) {
    std::string reason;
    if (inject("remove", dir, t.name)) reason = "injected failure of remove";
    else detail::remove_temp(dir, t, reason);
    if (!reason.empty()) {
      result.leftover = joined(dir, t.name);
      result.leftover_reason = std::move(reason);
    }
  }
  detail::close_temp(t);
  return result;
}

}  // namespace corvane::platform
