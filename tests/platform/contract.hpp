// The fixture of the platform contract suites: a scratch directory
// (support.hpp) opened through the file-system layer, and plain reads and
// writes of its files through the standard library. Built natively and for
// Windows.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "hooks.hpp"
#include "platform/fs.hpp"
#include "support.hpp"

namespace corvane::platform {

namespace fs = std::filesystem;

inline constexpr const char* kBinding = "MSSCCPRJ.SCC";

// A file held open as a live run holds its temporary file while it writes
// it (POSIX: its lock taken; Windows: a handle that lets no one delete it),
// until the object goes.
class HeldAsLive {
 public:
  explicit HeldAsLive(const fs::path& p) {
#ifdef _WIN32
    handle_ = ::CreateFileW(p.wstring().c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
#else
    fd_ = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
#endif
  }
  ~HeldAsLive() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  HeldAsLive(const HeldAsLive&) = delete;
  HeldAsLive& operator=(const HeldAsLive&) = delete;

  bool held() const {
#ifdef _WIN32
    return handle_ != INVALID_HANDLE_VALUE;
#else
    return fd_ >= 0;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

class Contract : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("platform");
    root_ = scratch_->path();
    Status s = fs_.open_root(root_.string(), dir_);
    ASSERT_TRUE(s.ok()) << s.reason;
  }

  void TearDown() override {
    dir_.close();
    if (HasFailure()) {
      std::printf("kept for a look: %s\n", root_.string().c_str());
      scratch_->keep();
    } else {
      clear();  // read-only files too, which Windows would not remove
    }
    scratch_.reset();
  }

  // Empties the directory, read-only files included.
  void clear() {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
      fs::remove_all(e.path(), ec);
    }
  }

  std::string path(const std::string& name) const { return entry_path(dir_, name); }

  // Starts a case of a replacement over: the directory emptied and, when
  // `existing`, a binding file "old" put there and read, whose information
  // the replacement is given (a new file's case: nothing there).
  FileInfo binding_file_case(bool existing) {
    clear();
    FileInfo info;
    if (existing) {
      put(kBinding, "old");
      std::string read;
      EXPECT_TRUE(fs_.read_file(dir_, kBinding, read, info).ok());
    }
    return info;
  }

  // Reads the binding file and replaces it with "new", as a run does.
  Status read_and_replace() {
    FileInfo info;
    std::string read;
    if (Status s = fs_.read_file(dir_, kBinding, read, info); !s.ok()) return s;
    return fs_.replace_file(dir_, kBinding, "new", &info);
  }

  void put(const std::string& name, const std::string& bytes) { testing::write_file(root_ / name, bytes); }
  std::string get(const std::string& name) const { return testing::read_file(root_ / name); }

  bool there(const std::string& name) const {
    std::error_code ec;
    return fs::exists(fs::symlink_status(root_ / name, ec));
  }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(root_)) names.insert(e.path().filename().string());
    return names;
  }

  void make_read_only(const std::string& name) {
    fs::permissions(root_ / name, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }

  bool is_read_only(const std::string& name) const {
    return (fs::status(root_ / name).permissions() & fs::perms::owner_write) == fs::perms::none;
  }

  // Gives the file what a replacement must carry over and returns it as a
  // number: the permission bits (POSIX), the attributes hidden, system and
  // not content-indexed (Windows).
  std::uint32_t make_distinctive(const std::string& name) {
#ifdef _WIN32
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    ::SetFileAttributesW((root_ / name).wstring().c_str(), kept);
#else
    ::chmod((root_ / name).c_str(), 0640);
#endif
    return distinctive(name);
  }

  std::uint32_t distinctive(const std::string& name) const {
#ifdef _WIN32
    constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    return ::GetFileAttributesW((root_ / name).wstring().c_str()) & kept;
#else
    struct stat st {};
    ::stat((root_ / name).c_str(), &st);
    return st.st_mode & 07777;
#endif
  }

  fs::path root_;
  FileSystem fs_;
  Directory dir_;

 private:
  std::optional<testing::ScratchDir> scratch_;
};

}  // namespace corvane::platform
