// The recording events object of the suites that drive the binder or its
// ordered output without the run layer: every event becomes one line, in
// the order told, on the thread that made the object (the one that calls
// bind_tree) and no other. Shown paths get the leading "." that the
// progress lines print:
//   created ./MSSCCPRJ.SCC          missing ./MSSCCPRJ.SCC
//   written ./sub|App.sln           stale ./MSSCCPRJ.SCC
//   removed ./sub|App.sln           file removed ./MSSCCPRJ.SCC
//   bound ./MSSCCPRJ.SCC            failure /whole/path: reason
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "binding/binder.hpp"

namespace corvane::testing {

class RecordedEvents final : public BindEvents {
 public:
  void binding_file_created(std::string_view f) override { add("created .", f); }
  void binding_written(std::string_view d, std::string_view n) override { add("written .", d, n); }
  void binding_file_missing(std::string_view f) override { add("missing .", f); }
  void binding_file_out_of_date(std::string_view f) override { add("stale .", f); }
  void binding_removed(std::string_view d, std::string_view s) override { add("removed .", d, s); }
  void binding_file_removed(std::string_view f) override { add("file removed .", f); }
  void binding_file_still_bound(std::string_view f) override { add("bound .", f); }
  void failure(std::string_view p, std::string_view r) override {
    add("failure ", std::string(p) + ": " + std::string(r));
    failed_.emplace_back(p);
  }

  // The paths of the failures, in the order told.
  std::vector<std::string> failed_paths() const { return failed_; }

  std::vector<std::string> lines;

 private:
  void add(std::string_view what, std::string_view path) {
    EXPECT_EQ(std::this_thread::get_id(), caller_) << "an event told on another thread than bind_tree's";
    lines.push_back(std::string(what).append(path));
  }
  void add(std::string_view what, std::string_view dir, std::string_view name) {
    add(what, std::string(dir).append("|").append(name));
  }

  std::thread::id caller_ = std::this_thread::get_id();
  std::vector<std::string> failed_;
};

}  // namespace corvane::testing
