// What the platform's sources share: the steps that replace_file is made
// of, one implementation per operating system (the sequence itself, with
// its hook points and what is done with a temporary file after a failure,
// is in fs_common.cpp), the temporary-name generator, the bounded
// whole-file read and the system's error text. Included by the platform's
// sources only.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs.hpp"
#include "platform/interrupt.hpp"

namespace corvane::platform::detail {

// The system's text for an error number (POSIX errno, Windows GetLastError),
// without a line end or a final full stop.
std::string system_error_text(std::uint32_t code);

// The generator of temporary names: splitmix64 over a seed from the system
// and a counter, so that names differ from one call to the next and from
// one process (or machine) to another. One per process (temp_names()),
// used from every thread.
class TempNames {
 public:
  explicit TempNames(std::uint64_t seed) : seed_(seed) {}
  // A name of the temporary form (is_temp_file_name).
  std::string next();

 private:
  const std::uint64_t seed_;
  std::atomic<std::uint64_t> counter_{0};
};

// The process's generator, seeded by the system on first use.
TempNames& temp_names();

// Bytes from the system's random source, for the generator's seed.
std::uint64_t random_seed();

// The next name a replacement tries: a fresh one, which the hooks may
// change.
std::string draw_temp_name(Hooks* hooks);

// The failure of reading a file past max_file_size.
inline Status too_large() { return fail(Errc::too_large, std::string(past_max_file_size) + "; left as it is"); }

// Reads an open file whole into `content`. `size` is what the system said
// its size was; `read_some(buffer, room, got)` reads at most `room` bytes
// (got 0 at the end of the file). A file above max_file_size, or one that
// grew past it while it was read, is too_large, and `content` is then
// emptied, as it is after a failed read.
template <typename ReadSome>
Status read_bounded(std::string& content, std::uint64_t size, ReadSome read_some) {
  content.clear();
  if (size > max_file_size) return too_large();
  content.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  for (;;) {
    if (got == content.size()) {
      // The file grew since its size was taken: it may not grow past the
      // limit.
      if (got > max_file_size) {
        content.clear();
        return too_large();
      }
      content.resize(got + 4096);
    }
    std::size_t n = 0;
    if (Status s = read_some(content.data() + got, content.size() - got, n); !s.ok()) {
      content.clear();
      return s;
    }
    if (n == 0) break;
    got += n;
  }
  content.resize(got);
  return {};
}

// A temporary file that replace_file writes.
struct TempFile {
  std::intptr_t handle = -1;  // a descriptor (POSIX) or a HANDLE; -1 once closed
  std::string name;           // its name in the directory; empty while it has none
  InterruptSlot slot;         // its entry in the interruption record
};

// Creates a temporary file beside `target` in `dir`, held so that no other
// run takes it for stale from the moment it can be found, entered in the
// interruption record, under a name of the temporary form that nothing
// held before (drawn with draw_temp_name; a taken one is never touched,
// another is drawn). With `existing`, it is given that file's owner and
// permissions (POSIX), and fails when the owner cannot be kept. The hooks
// are told of Op::lock with `target`'s path. On failure `t` holds what is
// left to remove (a name) and to close.
Status create_temp(const Directory& dir, std::string_view target, const FileInfo* existing, Hooks* hooks,
                   TempFile& t);
Status write_temp(TempFile& t, std::string_view data);
Status flush_temp(TempFile& t);
// Fails when the file `target` of `dir` may not be changed any more.
Status check_still_writable(const Directory& dir, std::string_view target);
// Renames the temporary file over `target`, which `existing` describes.
// `temp_gone` tells whether the temporary name is free afterwards; a
// failure that leaves the new content only under the temporary name says
// so in the status's leftover.
Status commit_replace(const Directory& dir, TempFile& t, std::string_view target, const FileInfo& existing,
                      bool& temp_gone);
// Puts the temporary file in place as `target`, which does not exist; one
// that another program created meanwhile is not overwritten (exists).
Status commit_new(const Directory& dir, TempFile& t, std::string_view target, bool& temp_gone);
// Removes the temporary file; `reason` receives why it could not be.
bool remove_temp(const Directory& dir, TempFile& t, std::string& reason);
// Takes it out of the interruption record and closes it (if still open).
void close_temp(TempFile& t);

}  // namespace corvane::platform::detail
