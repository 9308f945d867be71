// The state of one run: what every operation of the walk reads and updates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "binding/profile_edit.hpp"
#include "platform/fs.hpp"

namespace corvane {

// The three connection values, as given on the command line.
struct RunSettings {
  std::string port;
  std::string user;
  std::string client;
};

struct Streams {
  std::FILE* out;  // progress lines
  std::FILE* err;  // usage text and error lines
};

// Storage that the walk and the binding-file writer reuse from one directory
// to the next, so that a walk allocates only while it grows.
struct WorkBuffers {
  std::deque<platform::Listing> listings;  // one per level of the walk
  std::string path;                        // the directory being walked
  std::vector<std::uint64_t> matched;      // pattern index and entry index, packed
  std::vector<std::string_view> names;     // project files of one directory, in binding order
  std::vector<std::string_view> temp_files;  // names of replace_file's form in that directory
  std::string file_path;                   // the binding file of that directory
  std::string content;                     // its bytes as read
  std::string edited;                      // its bytes after the edit
  std::vector<KeyUpdate> updates;
  std::string line;                        // a progress line being composed
};

// What a run does with what it finds.
enum class Mode {
  write,    // create and update binding files
  dry_run,  // the same walk, output and errors, but no file is changed
  check,    // report binding files that are missing or out of date, change nothing
};

struct RunState {
  RunState(Streams s, platform::FileSystem& f) : streams(s), fs(f) {}

  RunSettings settings;
  std::string aux_path_value;     // SCC_Aux_Path's value, composed once per run
  std::size_t display_root_len = 1;  // leading characters that progress lines leave out
  int failures = 0;
  Mode mode = Mode::write;
  bool quiet = false;             // no progress lines
  int out_of_date = 0;            // binding files that a check found missing or stale
  Streams streams;
  platform::FileSystem& fs;
  WorkBuffers work;
};

// The one place that reports a failure: "corvane: <message>" on standard
// error, after whatever standard output holds so far. Counts the failure.
void report_error(RunState& st, std::string_view message);

// "corvane: <path>: <reason>".
void report_failure(RunState& st, std::string_view path, std::string_view reason);

// The same for a Status: its reason, and a temporary file left behind.
void report_status(RunState& st, std::string_view path, const Status& s);

}  // namespace corvane
