#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "binding/writer.hpp"
#include "platform/fs.hpp"
#include "run/state.hpp"

namespace corvane {
namespace {

std::string contents(std::FILE* f) {
  std::string s;
  std::rewind(f);
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
  return s;
}

TEST(AppendComponent, AddsOneSeparatorUnlessThePathEndsInOne) {
  const char sep = platform::path_separator;
  const std::string s(1, sep);
  struct Case {
    std::string path, name, joined;
  };
  const Case cases[] = {
      {"a", "b", "a" + s + "b"},
      {s, "b", s + "b"},
      {"", "b", s + "b"},
      {"a" + s + "c", "b", "a" + s + "c" + s + "b"},
      {".", "MSSCCPRJ.SCC", "." + s + "MSSCCPRJ.SCC"},
  };
  for (const Case& c : cases) {
    std::string p = c.path;
    platform::append_component(p, c.name);
    EXPECT_EQ(p, c.joined) << c.path;
  }
}

// The root of the file system is a root that ends in the separator: the
// paths below it must not start with two separators (on Windows, the start
// of a network path), and progress lines show it as ".".
TEST(UpdateBindingFile, ARootThatEndsInTheSeparatorShowsAsTheDot) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ASSERT_TRUE(out && err);
  platform::FileSystem fs;
  RunState st(Streams{out, err}, fs);
  st.mode = Mode::dry_run;  // nothing is written to the real root
  st.aux_path_value = "\"Q9SCC#p##u##c\"";
  const std::string root(1, platform::path_separator);
  st.display_root_len = root.size();
  const std::vector<std::string_view> names = {"App.sln"};
  update_binding_file(st, root, names);
  const std::string s(1, platform::path_separator);
  const std::string printed = contents(out);
  // Whether the file exists there or not, the binding line is the same.
  EXPECT_NE(printed.find("Writing binding for: ." + s + "App.sln\n"), std::string::npos) << printed;
  EXPECT_EQ(printed.find(s + s), std::string::npos) << printed;
  EXPECT_EQ(st.work.file_path, s + "MSSCCPRJ.SCC");
  std::fclose(out);
  std::fclose(err);
}

}  // namespace
}  // namespace corvane
