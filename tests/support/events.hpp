// The recording events object of the suites that drive the binder or its
// ordered output without the run layer: every event that is a line of the
// account (binding/binder.hpp: not the counts) becomes one line, in the
// order told, on the thread that made the object (the one that calls
// bind_tree) and no other. Shown paths get the leading "." that the
// progress lines print:
//   created ./MSSCCPRJ.SCC          missing ./MSSCCPRJ.SCC
//   updated ./MSSCCPRJ.SCC
//   written ./sub|App.sln           stale ./MSSCCPRJ.SCC
//   removed ./sub|App.sln           file removed ./MSSCCPRJ.SCC
//   bound ./MSSCCPRJ.SCC            failure /whole/path: reason
//   taken over /whole/path/MSSCCPRJ.SCC: App.sln="old value"
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <thread>
#include <vector>

#include "binding/binder.hpp"

namespace corvane::testing {

class RecordedEvents final : public BindEvents {
 public:
  // Every event that is a line of the account (not a count), as its
  // kind's name, the path ("." before a shown one), then "|" and the name
  // (shown paths) or ": " and the name (whole paths), then "=" and the value.
  void tell(const Event& e) override {
    EXPECT_EQ(std::this_thread::get_id(), caller_) << "an event told on another thread than bind_tree's";
    const EventKindInfo& kind = info(e.kind);
    if (!kind.line) return;
    std::string line(kind.name);
    line += kind.shown ? " ." : " ";
    line.append(e.path);
    if (!e.name.empty()) line.append(kind.shown ? "|" : ": ").append(e.name);
    if (!e.value.empty()) line.append("=").append(e.value);
    lines.push_back(std::move(line));
    if (e.kind == EventKind::failure) failed_.emplace_back(e.path);
  }

  // The paths of the failures, in the order told.
  std::vector<std::string> failed_paths() const { return failed_; }

  std::vector<std::string> lines;

 private:
  std::thread::id caller_ = std::this_thread::get_id();
  std::vector<std::string> failed_;
};

}  // namespace corvane::testing
