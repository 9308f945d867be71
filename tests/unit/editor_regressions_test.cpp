// Inputs on which the editor once broke a promise, found by the fuzz target
// fuzz/profile_edit_fuzz.cpp, each with the outcome it must have.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "binding/profile_edit.hpp"

namespace corvane {
namespace {

struct Regression {
  const char* what;
  std::string before;
  std::vector<KeyUpdate> updates;
  bool changed;
  std::string after;  // when changed
};

const std::vector<Regression> regressions = {
    // Updates that leave a key as it was must not count as a change, nor
    // rewrite its line: "nothing to write" was answered "something".
    {"a key changed and changed back", "[App.sln]\r\nSCC_Aux_Path=v\r\n",
     {{"App.sln", "SCC_Aux_Path", "x"}, {"App.sln", "SCC_Aux_Path", "v"}}, false, ""},
    {"the same, the line spelled with blanks", "[App.sln]\r\n SCC_Aux_Path = v\n",
     {{"App.sln", "SCC_Aux_Path", ""}, {"app.sln", "scc_aux_path", "v"}}, false, ""},
    {"changed back beside a real change: its line stays byte for byte", "[App.sln]\r\n SCC_Aux_Path = v\n",
     {{"App.sln", "SCC_Aux_Path", "x"}, {"App.sln", "SCC_Project_Name", "p"}, {"App.sln", "SCC_Aux_Path", "v"}},
     true, "[App.sln]\r\n SCC_Aux_Path = v\nSCC_Project_Name=p\r\n"},
    {"a bare key given a value, then another", "[App.sln]\r\nSCC_Aux_Path\r\n",
     {{"App.sln", "SCC_Aux_Path", ""}, {"App.sln", "SCC_Aux_Path", ".sl"}}, true,
     "[App.sln]\r\nSCC_Aux_Path=.sl\r\n"},
};

TEST(EditorRegressions, KeepTheirOutcome) {
  for (const Regression& r : regressions) {
    std::string out = "untouched";
    EXPECT_EQ(edit_profile(r.before, r.updates, out), r.changed) << r.what;
    EXPECT_EQ(out, r.changed ? r.after : "untouched") << r.what;
  }
}

}  // namespace
}  // namespace corvane
