// What the yardsticks of corvane's walk share (bench/walker.cpp, one
// thread; bench/pool.cpp, a naive pool): the work of one directory with as
// little machinery as it takes. The directory is opened through the one
// above it, checked for a mount point (fstat), listed with getdents64; its
// names are matched against the 25 project patterns (corvane's own
// matcher), subdirectories whose names do not begin with a dot are walked,
// and where project files stand beside a binding file, that file is read
// whole, as an up-to-date run reads it. A line is printed per project file,
// as corvane prints one. Nothing is ordered across directories and nothing
// is written. One program includes it once.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "stats.hpp"

#include "binding/patterns.hpp"

namespace minwalk {

// A directory whose subdirectories are still to be opened through it; its
// descriptor closes with the last of them.
struct Dir {
  int fd = -1;
  dev_t dev = 0;  // the device of the tree's root
  std::string shown;
  Dir(int f, dev_t d, std::string s) : fd(f), dev(d), shown(std::move(s)) {}
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
  ~Dir() { ::close(fd); }
};

struct Task {
  std::shared_ptr<Dir> parent;  // null for a root
  std::string name;             // below the parent, or the root's path
};

inline std::atomic<bool> failed{false};
inline std::chrono::nanoseconds listing_sleep{0};
inline std::mutex out_mutex;

inline void report(const std::string& what, int err) {
  failed = true;
  std::lock_guard<std::mutex> lock(out_mutex);
  std::fprintf(stderr, "corvane_minwalk: %s: %s\n", what.c_str(), std::strerror(err));
}

struct Output {
  std::string buf;
  void flush() {
    std::lock_guard<std::mutex> lock(out_mutex);
    std::fwrite(buf.data(), 1, buf.size(), stdout);
    buf.clear();
  }
  ~Output() { flush(); }
};

struct linux_dirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[];
};

// Walks one directory; appends the tasks of its subdirectories to `todo`.
inline void walk_one(Task task, std::vector<Task>& todo, Output& out, std::vector<char>& listing) {
  const bool root = !task.parent;
  const int at = root ? AT_FDCWD : task.parent->fd;
  const std::string shown = root ? std::string() : task.parent->shown + "/" + task.name;
  const int fd = ::openat(at, task.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return report("open ." + shown, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    report("fstat ." + shown, errno);
    ::close(fd);
    return;
  }
  const dev_t dev = root ? st.st_dev : task.parent->dev;
  task.parent.reset();
  if (st.st_dev != dev) {  // a mount point inside the tree: not entered
    ::close(fd);
    return;
  }
  std::vector<std::pair<int, std::string>> projects;
  std::vector<std::string> subdirs;
  bool binding_file = false;
  if (listing_sleep.count() > 0) std::this_thread::sleep_for(listing_sleep);
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, listing.data(), listing.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      report("list ." + shown, errno);
      break;
    }
    if (n == 0) break;
    for (long off = 0; off < n;) {
      const auto* e = reinterpret_cast<const linux_dirent64*>(listing.data() + off);
      off += e->d_reclen;
      const std::string_view name(e->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat es;
        if (::fstatat(fd, e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(es.st_mode) ? DT_DIR : S_ISREG(es.st_mode) ? DT_REG : DT_UNKNOWN;
      }
      if (type == DT_DIR) {
        if (name[0] != '.') subdirs.emplace_back(name);
      } else if (const int k = corvane::match_project_pattern(name); k >= 0) {
        projects.emplace_back(k, name);
      } else if (name == "MSSCCPRJ.SCC") {
        binding_file = true;
      }
    }
  }
  if (!projects.empty()) {
    std::stable_sort(projects.begin(), projects.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    if (binding_file) {
      const int b = ::openat(fd, "MSSCCPRJ.SCC", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      if (b < 0) {
        report("open ." + shown + "/MSSCCPRJ.SCC", errno);
      } else {
        std::string content;
        char chunk[16384];
        for (;;) {
          const ssize_t r = ::read(b, chunk, sizeof chunk);
          if (r < 0 && errno == EINTR) continue;
          if (r < 0) report("read ." + shown + "/MSSCCPRJ.SCC", errno);
          if (r <= 0) break;
          content.append(chunk, static_cast<std::size_t>(r));
        }
        ::close(b);
      }
    }
    for (const auto& p : projects) {
      out.buf += "Writing binding for: .";
      out.buf += shown;
      out.buf += '/';
      out.buf += p.second;
      out.buf += '\n';
    }
    if (out.buf.size() > 65536) out.flush();
  }
  if (subdirs.empty()) {
    ::close(fd);
    return;
  }
  auto dir = std::make_shared<Dir>(fd, dev, shown);
  // Reversed, so that a stack takes them in listing order.
  for (auto it = subdirs.rbegin(); it != subdirs.rend(); ++it) todo.push_back(Task{dir, std::move(*it)});
}

// The options both programs take: -j N (the pool's threads) when `jobs` is
// given, --sleep-ns N, and the roots. False after a usage message.
inline bool parse_arguments(int argc, char** argv, const char* program, unsigned* jobs, std::vector<Task>& roots) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (jobs && a == "-j" && i + 1 < argc) {
      const std::optional<long> n = corvane::bench::parse_count(argv[++i]);
      if (!n || *n < 1 || *n > 256) {
        std::fprintf(stderr, "%s: -j takes 1 to 256\n", program);
        return false;
      }
      *jobs = static_cast<unsigned>(*n);
    } else if (a == "--sleep-ns" && i + 1 < argc) {
      const std::optional<long> n = corvane::bench::parse_count(argv[++i]);
      if (!n) {
        std::fprintf(stderr, "%s: --sleep-ns takes a count of nanoseconds\n", program);
        return false;
      }
      listing_sleep = std::chrono::nanoseconds(*n);
    } else {
      roots.push_back(Task{nullptr, std::string(a)});
    }
  }
  if (roots.empty()) {
    std::fprintf(stderr, "usage: %s %s[--sleep-ns N] ROOT...\n", program, jobs ? "[-j N] " : "");
    return false;
  }
  std::reverse(roots.begin(), roots.end());  // the first root first
  return true;
}

}  // namespace minwalk
