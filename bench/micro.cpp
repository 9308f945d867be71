// Micro-benchmarks of the two pieces of corvane whose cost grows with the
// input: the binding-file editor and the project pattern match.
//
// edit_profile is run over binding files of 10, 1,000 and 10,000 sections
// with 1, 25 and 500 bindings; its cost must grow with the size of the file
// plus the number of bindings, never with their product. The pattern match
// is run over listings of growing length; its cost per name must stay flat.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "binding/patterns.hpp"
#include "binding/profile_edit.hpp"

namespace {

const std::string aux_value = "\"Q9SCC#bench:1666##bench##bench-ws\"";
const std::string project_value = "Tandrell Project";
const std::string header = "SCC = This is a source code control file\r\n\r\n";

std::string section(const std::string& name) {
  return "[" + name + "]\r\nSCC_Aux_Path=" + aux_value + "\r\nSCC_Project_Name=" + project_value + "\r\n";
}

std::string old_name(long i) { return "Legacy Project " + std::to_string(i) + ".vcproj"; }
std::string new_name(long i) { return "App " + std::to_string(i) + ".csproj"; }

std::vector<corvane::KeyUpdate> bindings_for(const std::vector<std::string>& names) {
  std::vector<corvane::KeyUpdate> u;
  for (const std::string& n : names) {
    u.push_back({n, "SCC_Aux_Path", aux_value});
    u.push_back({n, "SCC_Project_Name", project_value});
  }
  return u;
}

// A file of `sections` sections that know nothing of the bindings: every
// binding adds a section.
void BM_EditProfileAdd(benchmark::State& state) {
  const long sections = state.range(0), bindings = state.range(1);
  std::string content = header;
  for (long i = 0; i < sections; ++i) content += section(old_name(i));
  std::vector<std::string> names;
  for (long i = 0; i < bindings; ++i) names.push_back(new_name(i));
  const auto updates = bindings_for(names);
  std::string out;
  for (auto _ : state) {
    bool changed = corvane::edit_profile(content, updates, out);
    benchmark::DoNotOptimize(changed);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(content.size()));
  state.SetComplexityN(sections + bindings);
  state.counters["sections"] = static_cast<double>(sections);
  state.counters["bindings"] = static_cast<double>(bindings);
}

// The up-to-date case of a second run: the bindings are among the file's
// sections already, spread over it, and nothing changes.
void BM_EditProfileUpToDate(benchmark::State& state) {
  const long sections = state.range(0), bindings = state.range(1);
  std::string content = header;
  const long every = sections / bindings + 1;
  long placed = 0;
  for (long i = 0; i < sections; ++i) {
    if (i % every == 0 && placed < bindings) content += section(new_name(placed++));
    content += section(old_name(i));
  }
  while (placed < bindings) content += section(new_name(placed++));
  std::vector<std::string> names;
  for (long i = 0; i < bindings; ++i) names.push_back(new_name(i));
  const auto updates = bindings_for(names);
  std::string out;
  for (auto _ : state) {
    bool changed = corvane::edit_profile(content, updates, out);
    if (changed) state.SkipWithError("an up-to-date file was changed");
    benchmark::DoNotOptimize(changed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(content.size()));
  state.SetComplexityN(sections + bindings);
  state.counters["sections"] = static_cast<double>(sections);
  state.counters["bindings"] = static_cast<double>(bindings);
}

void EditArgs(benchmark::internal::Benchmark* b) {
  for (long sections : {10, 1000, 10000})
    for (long bindings : {1, 25, 500}) b->Args({sections, bindings});
  b->Complexity(benchmark::oN);
}

BENCHMARK(BM_EditProfileAdd)->Apply(EditArgs);
BENCHMARK(BM_EditProfileUpToDate)->Apply(EditArgs);

// A listing like the workspace tree's: mostly source files, one name in
// fifty a project file, some names close to a project extension.
std::vector<std::string> listing(long n) {
  static const char* const ordinary[] = {"main.cpp",    "util.h",       "App.csproj.user", "Form1.resx",
                                         "readme.md",   "x.vcxproj",    "App.slnx",        "notes.txt",
                                         "icon.png",    "Makefile",     "config.json",     "build.props",
                                         "a.b.c.d",     "no_extension", "Program.cs",      "App.sln.bak"};
  std::vector<std::string> names;
  std::uint64_t x = 12345;
  for (long i = 0; i < n; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    std::uint64_t r = x >> 33;
    if (r % 50 == 0) {
      std::string_view ext = corvane::project_patterns[(r / 50) % corvane::project_patterns.size()].substr(1);
      names.push_back("Project" + std::to_string(i) + std::string(ext));
    } else {
      names.push_back(std::to_string(i) + ordinary[r % 16]);
    }
  }
  return names;
}

void BM_MatchProjectPattern(benchmark::State& state) {
  const auto names = listing(state.range(0));
  for (auto _ : state) {
    long matched = 0;
    for (const std::string& n : names) matched += corvane::match_project_pattern(n) >= 0;
    benchmark::DoNotOptimize(matched);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_MatchProjectPattern)->Arg(100)->Arg(1000)->Arg(20000)->Arg(200000)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
