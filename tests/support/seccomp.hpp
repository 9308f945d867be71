// A file system that offers less than the one the tests run on, made by
// filtering this process's system calls (seccomp): no unnamed files, no
// hard links, no renameat2 with RENAME_NOREPLACE. Linux only. The filter
// stays for the rest of the process and passes on to its children.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

// What a file system offers a replacement, from the most to the least.
enum class Offers {
  no_unnamed_files,        // no O_TMPFILE (CIFS, some FUSE ones)
  no_links,                // nor hard links (vfat, exFAT, many network shares)
  no_rename_noreplace,     // nor renameat2's RENAME_NOREPLACE (older kernels, some network file systems)
};

// Makes this process's file system offer only `offers`, by filtering
// system calls: every open with O_TMPFILE fails with EOPNOTSUPP; then every
// linkat with EPERM, as vfat answers; then every renameat2 with flags with
// EINVAL, as a file system that knows no flags answers. False when the
// system will not filter system calls.
inline bool refuse(Offers offers) {
#if defined(__x86_64__)
  constexpr unsigned arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned arch = AUDIT_ARCH_AARCH64;
#else
  (void)offers;
  return false;
#endif
  constexpr unsigned tmpfile_bit = 020000000;  // the bit that O_TMPFILE adds to O_DIRECTORY
  std::vector<struct sock_filter> filter = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, arch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
  };
  if (offers >= Offers::no_links) {
    std::vector<unsigned> calls = {SYS_linkat};
#ifdef SYS_link
    calls.push_back(SYS_link);
#endif
    for (unsigned nr : calls) {
      filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, 1));
      filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
    }
  }
  if (offers >= Offers::no_rename_noreplace) {
    // renameat2 with flags (its fifth argument) fails; without, it renames.
    // Past these four the accumulator still holds the call's number.
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 4));
    filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[4])));
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EINVAL));
    filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  const std::vector<struct sock_filter> unnamed = {
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfile_bit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  filter.insert(filter.end(), unnamed.begin(), unnamed.end());
  struct sock_fprog prog = {static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
}

// Whether this process's file system now offers no more than `offers`
// (the filter works); else `why` says what it still offers.
inline bool offers_only(Offers offers, const std::filesystem::path& dir, std::string& why) {
  if (::openat(AT_FDCWD, dir.c_str(), O_TMPFILE | O_WRONLY, 0600) >= 0 || errno != EOPNOTSUPP) {
    why = "the filter does not refuse O_TMPFILE";
    return false;
  }
  if (offers >= Offers::no_links && (::linkat(AT_FDCWD, "/nonexistent-a", AT_FDCWD, "/nonexistent-b", 0) == 0 || errno != EPERM)) {
    why = "the filter does not refuse linkat";
    return false;
  }
  if (offers >= Offers::no_rename_noreplace &&
      (::renameat2(AT_FDCWD, "/nonexistent-a", AT_FDCWD, "/nonexistent-b", RENAME_NOREPLACE) == 0 || errno != EINVAL)) {
    why = "the filter does not refuse renameat2 with RENAME_NOREPLACE";
    return false;
  }
  return true;
}

}  // namespace corvane::testing
