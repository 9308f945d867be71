// Which directories a root lies in, by the system's identity of each
// directory rather than by its spelling: so that two roots spelled
// differently (".", "./sub", a link to it, on Windows another case, a
// short name or a drive letter of a subst) are known to overlap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.hpp"

namespace corvane::platform {

// A directory as the system knows it: POSIX its device and inode, Windows
// its volume's serial number and its file index.
struct DirectoryKey {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  bool operator==(const DirectoryKey&) const = default;
};

struct DirectoryKeyHash {
  std::size_t operator()(const DirectoryKey& k) const noexcept {
    return static_cast<std::size_t>(k.file * 0x9e3779b97f4a7c15ull ^ k.volume);
  }
};

// Appends to `out` the key of the directory `path` (a link followed), then
// of its parent, its parent's parent and so on up to the root of the file
// system, stopping early after a key for which `known` is true (whose own
// ancestors the caller has). False, with what was found so far, when
// `path` is no directory that can be opened or a level above it cannot be
// opened. Nothing is told to the file system's hooks: this only decides
// which roots are walked one after another.
bool directory_lineage(const std::string& path, std::vector<DirectoryKey>& out,
                       const std::function<bool(const DirectoryKey&)>& known);

// The key of the open directory `dir`; false when the system does not
// tell it.
bool directory_key(const Directory& dir, DirectoryKey& key);

}  // namespace corvane::platform
