// What a dry run or a check would have written: the binding files that a
// run would have created, changed or deleted, by directory, so that a later
// tree that walks the same directories again (an argument inside another,
// a where line repeated) finds them as a run would have left them, and
// says what a run says. Only what would change is kept: the memory follows
// what a run would write.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/fs.hpp"
#include "platform/lineage.hpp"
#include "platform/lock.hpp"

namespace corvane {

class WouldWrite {
 public:
  // The binding file of `dir` as an earlier tree would have left it:
  // false when no earlier tree would have changed it (what is on disk
  // stands); otherwise whether it would exist, and its bytes.
  bool find(const platform::Directory& dir, bool& exists, std::string& content) const CORVANE_EXCLUDES(mutex_) {
    {
      Lock lock(mutex_);
      if (files_.empty()) return false;
    }
    platform::DirectoryKey key;
    if (!platform::directory_key(dir, key)) return false;
    Lock lock(mutex_);
    const auto it = files_.find(key);
    if (it == files_.end()) return false;
    exists = it->second.exists;
    content = it->second.content;
    return true;
  }

  // The binding file of `dir` would now hold `content` (`exists`), or be
  // gone. May throw std::bad_alloc.
  void put(const platform::Directory& dir, bool exists, std::string_view content) CORVANE_EXCLUDES(mutex_) {
    platform::DirectoryKey key;
    if (!platform::directory_key(dir, key)) return;
    Lock lock(mutex_);
    File& f = files_[key];
    f.exists = exists;
    f.content.assign(content);
  }

 private:
  struct File {
    bool exists = false;
    std::string content;
  };
  // Taken alone, for a lookup or a store.
  mutable Mutex mutex_;
  std::unordered_map<platform::DirectoryKey, File, platform::DirectoryKeyHash> files_ CORVANE_GUARDED_BY(mutex_);
};

}  // namespace corvane
