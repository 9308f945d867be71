// The fixture of the platform contract suites: a fresh directory of the
// system's temporary directory, opened through the file-system layer, and
// plain reads and writes of its files through the standard library. Built
// natively and for Windows.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

#include "hooks.hpp"
#include "platform/fs.hpp"

namespace corvane::platform {

namespace fs = std::filesystem;

inline constexpr const char* kBinding = "MSSCCPRJ.SCC";

class Contract : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() / ("corvane-platform-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(root_);
    Status s = fs_.open_root(root_.string(), dir_);
    ASSERT_TRUE(s.ok()) << s.reason;
  }

  void TearDown() override {
    dir_.close();
    if (HasFailure()) {
      std::printf("kept for a look: %s\n", root_.string().c_str());
      return;
    }
    clear();
    fs::remove(root_);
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

  void put(const std::string& name, const std::string& bytes) {
    std::ofstream(root_ / name, std::ios::binary | std::ios::trunc) << bytes;
  }

  std::string get(const std::string& name) const {
    std::ifstream in(root_ / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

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
};

}  // namespace corvane::platform
