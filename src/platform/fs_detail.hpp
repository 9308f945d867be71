// The steps that replace_file is made of, one implementation per operating
// system; the sequence itself, with its fault-injection points and what is
// done with a temporary file after a failure, is shared (fs_common.cpp).
// Included by the platform's file-system sources only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fs.hpp"

namespace corvane::platform::detail {

// A temporary file that replace_file writes.
struct TempFile {
  std::intptr_t handle = -1;  // a descriptor (POSIX) or a HANDLE; -1 once closed
  std::string name;           // its name in the directory
  int slot = -1;              // its slot in the interruption record
};

// Creates the file `t.name` in `dir` exclusively (exists when the name is
// taken), held so that no other run takes it for stale, entered in the
// interruption record; with `existing`, it is given that file's owner and
// permissions (POSIX), and fails when the owner cannot be kept.
Status create_temp(const Directory& dir, TempFile& t, const FileInfo* existing);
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
// Closes it (if still open) and takes it out of the interruption record.
void close_temp(TempFile& t);

// Bytes from the system's random source, for temporary names.
std::uint64_t random_seed();

}  // namespace corvane::platform::detail
