// The seed files of the editor's fuzz corpus (fuzz/corpus/profile_edit), each
// the binding file of a directory that corvane binds: afterwards the
// directory's project files are bound and every value that the file held
// before is still there. Under Wine, the fixture's end then asks the
// platform's own reader for every key, which must read as corvane's does.
#include <algorithm>

#include "binding/profile_edit.hpp"
#include "harness.hpp"

namespace corvane::e2e {
namespace {

bool is_bound_key(const ProfileEntry& e, const std::vector<std::string>& names) {
  const bool binding_key =
      equals_ignoring_case(e.key, "SCC_Aux_Path") || equals_ignoring_case(e.key, "SCC_Project_Name");
  return binding_key && std::any_of(names.begin(), names.end(),
                                    [&](const std::string& n) { return equals_ignoring_case(e.section, n); });
}

TEST_F(E2E, EveryCorpusFileKeepsItsValuesAndGainsTheBindings) {
  const std::vector<std::string> names = {"App.sln", "Lib.vcproj"};
  std::vector<fs::path> files;
  for (const auto& f : fs::directory_iterator(CORVANE_EDITOR_CORPUS)) files.push_back(f.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << CORVANE_EDITOR_CORPUS;

  std::vector<std::string> dirs;
  std::vector<std::string> before;
  for (const fs::path& f : files) {
    const std::string bytes = testing::read_file(f);
    const std::string dir = f.stem().string();
    write(dir + "/MSSCCPRJ.SCC", bytes);
    for (const std::string& n : names) write(dir + "/" + n);
    dirs.push_back(dir);
    before.push_back(bytes);
  }
  // A section that held another provider's value says so, once the file
  // is written; the status stays 0.
  std::string warnings;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    for (const std::string& n : names) {
      const std::optional<std::string_view> old = read_profile_value(before[i], n, "SCC_Aux_Path");
      if (!old || old->empty() || *old == "\"\"" || old->starts_with("Q9SCC#") || old->starts_with("\"Q9SCC#")) continue;
      const std::optional<std::string_view> name = read_profile_value(before[i], n, "SCC_Project_Name");
      warnings += "corvane: warning: " + dirs[i] + "/MSSCCPRJ.SCC: [" + n + "] held another provider's binding, " +
                  "SCC_Aux_Path=" + std::string(*old) + ", SCC_Project_Name=" + std::string(name.value_or("")) +
                  ", now replaced by Tandrell's (an unbind will not bring it back)\n";
    }
  }
  Result r = bind(dirs);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, native(warnings));
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    SCOPED_TRACE(dirs[i]);
    const std::string after = read(dirs[i] + "/MSSCCPRJ.SCC");
    for (const std::string& n : names) {
      EXPECT_EQ(read_profile_value(after, n, "SCC_Aux_Path"), std::string_view(kAux)) << n;
      EXPECT_EQ(read_profile_value(after, n, "SCC_Project_Name"), std::string_view("Tandrell Project")) << n;
    }
    for (const ProfileEntry& e : read_profile(before[i])) {
      if (is_bound_key(e, names)) continue;
      EXPECT_EQ(read_profile_value(after, e.section, e.key), e.value) << "[" << e.section << "] " << e.key;
    }
  }
}

}  // namespace
}  // namespace corvane::e2e
