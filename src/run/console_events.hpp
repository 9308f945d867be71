// What corvane prints: progress lines on standard output, one line per
// failure on standard error, and the counts that make the exit status.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "binding/binder.hpp"

namespace corvane {

struct Streams {
  std::FILE* out;  // progress lines
  std::FILE* err;  // usage text and error lines
};

// Appends `text` to `line` with each control character (below 0x20, 0x7f,
// and in text that is UTF-8 the C1 controls U+0080 to U+009F) as "?": a
// name can then never break a line, forge another one or command the
// terminal.
void append_printable(std::string& line, std::string_view text);

// The message of a failed write to standard output whose errno is `err`
// (0 when the C library did not tell).
std::string output_error_message(int err);

class ConsoleEvents final : public BindEvents {
 public:
  ConsoleEvents(Streams streams, bool quiet) : streams_(streams), quiet_(quiet) {}

  void binding_file_created(std::string_view shown_file) override;
  void binding_written(std::string_view shown_dir, std::string_view name) override;
  void binding_file_missing(std::string_view shown_file) override;
  void binding_file_out_of_date(std::string_view shown_file) override;
  void binding_removed(std::string_view shown_dir, std::string_view section) override;
  void binding_file_removed(std::string_view shown_file) override;
  void binding_file_still_bound(std::string_view shown_file) override;
  void failure(std::string_view path, std::string_view reason) override;

  // The one place that reports a failure: "corvane: <message>" on standard
  // error, after whatever standard output holds so far. Counts it.
  void error(std::string_view message);

  // Writes out what standard output holds; a failure to write it is
  // reported (once).
  void flush();

  // The exit status of the run so far: 2 when anything failed, 3 when
  // binding files need a run (check mode), 0 otherwise.
  int exit_status() const;

 private:
  void line(std::string_view label, std::string_view shown, std::string_view name, bool progress);
  void put_out(std::string_view text);
  void output_failed(int err);

  Streams streams_;
  bool quiet_;
  int failures_ = 0;
  int pending_ = 0;  // binding files that a check found missing, stale or still bound
  bool out_failed_ = false;
  std::string line_;
};

}  // namespace corvane
