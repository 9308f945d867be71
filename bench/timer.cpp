// Times commands side by side: every round runs each case once, in an order
// shuffled afresh each round (from a fixed seed), so that whatever the
// machine does meanwhile, and whatever one case leaves behind for the next,
// falls on all cases alike. Commands are executed directly (no shell) with
// standard output on /dev/null; an optional preparation runs through
// /bin/sh before each timed run and is not timed.
//
//   corvane_bench_timer [--rounds N] [--warmup N]
//       --case NAME [--prepare SHELL-COMMAND] -- PROGRAM ARG...
//       [--case ...]
//       [--best NAME=A,B,... ...]
//       [--ratio NAME=A/B ...]
//
// --best names the case, among those listed, of the lowest median; a ratio
// may use that name for it. A run that ends with a status other than 0 (or
// by a signal) is counted as failed and left out of the figures; the other
// cases go on.
//
// Prints one line per case:
//   case NAME runs N median_ms X min_ms X max_ms X q1_ms X q3_ms X maxrss_kib X failed N status X
// (status: that of the last failed run, 0 when none failed), one per --best:
//   best NAME CASE
// and one per ratio, computed round by round from the paired runs (rounds
// where either failed left out; "nan" when none is left):
//   ratio NAME median X min X max X
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "stats.hpp"

namespace {

struct Case {
  std::string name;
  std::string prepare;
  std::vector<std::string> argv;
  std::vector<double> ms;  // one per measured round, NaN for a failed run
  long maxrss_kib = 0;
  long failed = 0;
  int last_status = 0;
};

// The values of `v` that are numbers.
std::vector<double> measured(const std::vector<double>& v) {
  std::vector<double> out;
  for (double x : v)
    if (!std::isnan(x)) out.push_back(x);
  return out;
}

double quantile_of(const std::vector<double>& v, double q) {
  const std::vector<double> m = measured(v);
  return m.empty() ? std::nan("") : corvane::bench::quantile(m, q);
}

struct Ratio {
  std::string name;
  std::size_t a = 0, b = 0;
};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "corvane_bench_timer: %s\n", what.c_str());
  std::exit(1);
}

double now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void run_prepare(const Case& c) {
  if (c.prepare.empty()) return;
  int rc = std::system(c.prepare.c_str());
  if (rc != 0) die("preparation of " + c.name + " failed: " + c.prepare);
}

// Runs the case once; returns its wall time (NaN when it failed) and records
// its peak memory.
double run_timed(Case& c) {
  std::vector<char*> argv;
  for (std::string& s : c.argv) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const double start = now_ms();
  pid_t pid = ::fork();
  if (pid < 0) die(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execvp(argv[0], argv.data());
    std::fprintf(stderr, "corvane_bench_timer: cannot run %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  rusage ru{};
  if (::wait4(pid, &status, 0, &ru) < 0) die(std::string("wait4: ") + std::strerror(errno));
  const double elapsed = now_ms() - start;
  c.maxrss_kib = std::max(c.maxrss_kib, static_cast<long>(ru.ru_maxrss));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ++c.failed;
    c.last_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return std::nan("");
  }
  return elapsed;
}

long to_long(const char* s) {
  const std::optional<long> v = corvane::bench::parse_count(s);
  if (!v) die(std::string("bad number: ") + s);
  return *v;
}

}  // namespace

int main(int argc, char** argv) {
  long rounds = 10, warmup = 1;
  std::vector<Case> cases;
  std::vector<std::pair<std::string, std::string>> ratio_args, best_args;
  for (int i = 1; i < argc;) {
    std::string_view a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      rounds = to_long(argv[i + 1]);
      i += 2;
    } else if (a == "--warmup" && i + 1 < argc) {
      warmup = to_long(argv[i + 1]);
      i += 2;
    } else if (a == "--ratio" && i + 1 < argc) {
      std::string what = argv[i + 1];
      i += 2;
      auto eq = what.find('=');
      if (eq == std::string::npos) die("bad ratio " + what);
      ratio_args.emplace_back(what.substr(0, eq), what.substr(eq + 1));
    } else if (a == "--best" && i + 1 < argc) {
      std::string what = argv[i + 1];
      i += 2;
      auto eq = what.find('=');
      if (eq == std::string::npos) die("bad best " + what);
      best_args.emplace_back(what.substr(0, eq), what.substr(eq + 1));
    } else if (a == "--case" && i + 1 < argc) {
      Case c;
      c.name = argv[i + 1];
      i += 2;
      if (i + 1 < argc && std::string_view(argv[i]) == "--prepare") {
        c.prepare = argv[i + 1];
        i += 2;
      }
      if (i >= argc || std::string_view(argv[i]) != "--") die("expected -- after case " + c.name);
      ++i;
      while (i < argc && std::string_view(argv[i]) != "--case" && std::string_view(argv[i]) != "--ratio" &&
             std::string_view(argv[i]) != "--best")
        c.argv.emplace_back(argv[i++]);
      if (c.argv.empty()) die("case " + c.name + " has no command");
      cases.push_back(std::move(c));
    } else {
      die(std::string("unexpected argument ") + argv[i]);
    }
  }
  if (cases.empty() || rounds < 1) die("nothing to time");
  std::vector<std::pair<std::string, std::size_t>> bests;  // name, chosen case
  auto find_case = [&](const std::string& name) {
    for (std::size_t k = 0; k < cases.size(); ++k)
      if (cases[k].name == name) return k;
    for (const auto& [b, k] : bests)
      if (b == name) return k;
    die("no case named " + name);
  };
  // Checked before the runs; the bests are chosen after them.
  for (const auto& [name, list] : best_args) {
    for (std::size_t at = 0; at <= list.size();) {
      std::size_t comma = std::min(list.find(',', at), list.size());
      find_case(list.substr(at, comma - at));
      at = comma + 1;
    }
    bests.emplace_back(name, 0);
  }
  for (const auto& [name, what] : ratio_args) {
    auto slash = what.find('/');
    if (slash == std::string::npos) die("bad ratio " + what);
    find_case(what.substr(0, slash));
    find_case(what.substr(slash + 1));
  }

  const std::size_t n = cases.size();
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  std::uint64_t seed = 0x5eed;
  auto next = [&seed] {  // splitmix64
    std::uint64_t z = (seed += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  };
  for (long r = 0; r < warmup + rounds; ++r) {
    for (std::size_t k = n; k > 1; --k) std::swap(order[k - 1], order[next() % k]);
    for (std::size_t k = 0; k < n; ++k) {
      Case& c = cases[order[k]];
      run_prepare(c);
      double ms = run_timed(c);
      if (r >= warmup) c.ms.push_back(ms);
    }
    std::fprintf(stderr, "\rround %ld/%ld", r + 1, warmup + rounds);
  }
  std::fprintf(stderr, "\n");

  for (const Case& c : cases) {
    std::printf(
        "case %s runs %zu median_ms %.3f min_ms %.3f max_ms %.3f q1_ms %.3f q3_ms %.3f maxrss_kib %ld failed %ld "
        "status %d\n",
        c.name.c_str(), measured(c.ms).size(), quantile_of(c.ms, 0.5), quantile_of(c.ms, 0), quantile_of(c.ms, 1),
        quantile_of(c.ms, 0.25), quantile_of(c.ms, 0.75), c.maxrss_kib, c.failed, c.last_status);
  }
  for (std::size_t b = 0; b < bests.size(); ++b) {
    const std::string& list = best_args[b].second;
    std::size_t chosen = cases.size();
    double best_ms = 0;
    for (std::size_t at = 0; at <= list.size();) {
      std::size_t comma = std::min(list.find(',', at), list.size());
      const std::size_t k = find_case(list.substr(at, comma - at));
      at = comma + 1;
      const double m = quantile_of(cases[k].ms, 0.5);
      if (!std::isnan(m) && (chosen == cases.size() || m < best_ms)) chosen = k, best_ms = m;
    }
    if (chosen == cases.size()) chosen = find_case(list.substr(0, std::min(list.find(','), list.size())));
    bests[b].second = chosen;
    std::printf("best %s %s\n", bests[b].first.c_str(), cases[chosen].name.c_str());
  }
  for (const auto& [name, what] : ratio_args) {
    const auto slash = what.find('/');
    const Ratio q{name, find_case(what.substr(0, slash)), find_case(what.substr(slash + 1))};
    std::vector<double> v;
    for (std::size_t r = 0; r < static_cast<std::size_t>(rounds); ++r) v.push_back(cases[q.a].ms[r] / cases[q.b].ms[r]);
    std::printf("ratio %s median %.3f min %.3f max %.3f\n", q.name.c_str(), quantile_of(v, 0.5), quantile_of(v, 0),
                quantile_of(v, 1));
  }
  return 0;
}
