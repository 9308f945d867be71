// corvane started without one of its standard streams, as daemons, some CI
// runners and `>&-` start programs: the stream gets the null device before
// anything is opened, so no file corvane opens takes its place. A run so
// started leaves every file as a run with all three streams leaves it, ends
// with the same status, writes the same to the streams it has, and the
// client it starts finds all three of its own streams open.
//
// Natively the descriptor is closed. Under Wine two ways: the host
// descriptor closed (Wine then gives the program a handle of its own, on a
// file it opened for reading) and, through stream_launcher.exe, a Windows
// parent that gives no handle, INVALID_HANDLE_VALUE or a stale handle value.
#include <map>

#include "child.hpp"
#include "harness.hpp"

namespace corvane::e2e {
namespace {

struct ClosedCase {
  int fd;           // 0, 1, 2
  std::string how;  // "closed": the host descriptor; else stream_launcher's HOW
  std::string name() const {
    const char* streams[] = {"stdin", "stdout", "stderr"};
    return std::string(streams[fd]) + " " + how;
  }
};

std::vector<ClosedCase> closed_cases() {
  std::vector<ClosedCase> cases;
  for (int fd = 0; fd < 3; ++fd) {
    cases.push_back({fd, "closed"});
    if (target().windows())
      for (const char* how : {"none", "invalid", "stale"}) cases.push_back({fd, how});
  }
  return cases;
}

class ClosedStreams : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    if (HasFatalFailure()) return;
    if (target().fake_q9.empty()) GTEST_SKIP() << "no fake client for this build (--fake-q9=PATH)";
    const fs::path client = root_ / "client";
    fs::create_directories(client);
    const std::string name = target().windows() ? "q9.exe" : "q9";
    fs::copy_file(target().fake_q9, client / name);
    fs::permissions(client / name, fs::perms::all);
    if (target().windows()) {
      env_["WINEPATH"] = host_path(client);
    } else {
      const char* path = std::getenv("PATH");
      env_["PATH"] = client.string() + ":" + (path ? path : "/usr/bin:/bin");
    }
    env_["FAKE_Q9_OUTPUT"] = host_path(root_ / "q9.out");
    env_["FAKE_Q9_STREAMS"] = host_path(root_ / "q9.streams");
    // Wine quiet: nothing of its own on the streams compared.
    if (target().windows()) env_["WINEDEBUG"] = "-all";
  }

  // A tree of `rel` with enough in it that a run opens and closes many
  // files while it writes to both streams: directories of project files,
  // binding files of another provider that are edited (a warning each), a
  // name that cannot be bound (an error line), and a directory that the
  // client maps.
  void make_tree(const std::string& rel) {
    const std::string other = std::string(kHeader) + "[Old.sln]\r\nSCC_Aux_Path=\"other\"\r\n";
    for (int i = 0; i < 12; ++i) {
      const std::string d = rel + "/d" + std::to_string(i);
      write(d + "/MSSCCPRJ.SCC", other);
      write(d + "/Old.sln");
      for (int j = 0; j < 4; ++j) write(d + "/e" + std::to_string(j) + "/App" + std::to_string(j) + ".sln");
    }
    write(rel + "/d0/bad\x01name.sln");
    write(rel + "/mapped/M.sln");
  }

  // Every file below `rel`, by its path relative to it.
  std::map<std::string, std::string> files_below(const std::string& rel) const {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(at(rel)))
      if (e.is_regular_file()) files[fs::relative(e.path(), at(rel)).generic_string()] = testing::read_file(e.path());
    return files;
  }

  // Runs corvane in `rel` on the current directory and a repository path
  // that the client maps to `rel`/mapped, started as `c` says (none: with
  // all three streams).
  Result run_started(const std::string& rel, const ClosedCase* c) {
    testing::write_file(root_ / "q9.out", "//depot/m/... //ws/m/... " + host_path(at(rel + "/mapped")) +
                                              target().sep() + "...\r\n");
    fs::remove(root_ / "q9.streams");
    std::vector<std::string> args;
    if (!target().jobs.empty()) args.push_back("-j" + target().jobs);
    for (const char* a : {kPort, kUser, kClient, ".", "//depot/m/..."}) args.push_back(a);
    testing::ChildSpec spec;
    spec.cwd = at(rel);
    spec.env = env_;
    if (target().windows()) spec.argv.push_back(target().wine);
    if (c != nullptr && c->how != "closed") {
      // The launcher starts the program by its Windows path.
      spec.argv.push_back((fs::path(target().binary).parent_path() / "stream_launcher.exe").string());
      spec.argv.push_back(c->fd == 0 ? "in" : c->fd == 1 ? "out" : "err");
      spec.argv.push_back(c->how);
      spec.argv.push_back(host_path(fs::absolute(target().binary)));
    } else {
      spec.argv.push_back(target().binary);
    }
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    if (c != nullptr && c->how == "closed") {
      testing::Stream* streams[] = {&spec.in, &spec.out, &spec.err};
      *streams[c->fd] = testing::Stream::none();
    }
    // Now and then, on a loaded machine, Wine fails to start a program; such
    // a run prints nothing at all, which no run here does otherwise.
    for (int attempt = 0;; ++attempt) {
      Result r = testing::run_child(spec);
      if (!target().windows() || !r.out.empty() || !r.err.empty() || attempt == 2) return r;
      std::printf("Wine printed nothing (status %d): run again\n", r.status);
    }
  }
};

// `text` with the tree `rel` named as the tree "all": a line that names a
// tree by its whole path (a where line's) then reads the same in both.
std::string as_in_all(std::string text, const std::string& rel) {
  for (const char sep : {'/', '\\'}) {
    const std::string from = sep + rel + sep, to = sep + std::string("all") + sep;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
  return text;
}

TEST_F(ClosedStreams, ARunWithoutAStandardStreamWritesNothingAstray) {
  make_tree("all");
  const Result all = run_started("all", nullptr);
  ASSERT_EQ(all.status, 2) << "the name that cannot be bound is the run's one failure\n" << all.err;
  ASSERT_NE(all.out, "");
  ASSERT_NE(all.err, "");
  const std::map<std::string, std::string> expected = files_below("all");
  ASSERT_EQ(testing::read_file(root_ / "q9.streams"), "stdin open\nstdout open\nstderr open\n");
  int n = 0;
  for (const ClosedCase& c : closed_cases()) {
    SCOPED_TRACE(c.name());
    const std::string rel = "case" + std::to_string(n++);
    make_tree(rel);
    const Result r = run_started(rel, &c);
    EXPECT_EQ(r.status, all.status) << r.err;
    // What reaches the streams it has is what the run with all three wrote.
    if (c.fd != 1) {
      EXPECT_EQ(as_in_all(r.out, rel), all.out);
    }
    if (c.fd != 2) {
      EXPECT_EQ(as_in_all(r.err, rel), all.err);
    }
    // Every binding file holds its own content and nothing else: no line
    // of the output went into one.
    const std::map<std::string, std::string> files = files_below(rel);
    EXPECT_EQ(files.size(), expected.size());
    for (const auto& [path, bytes] : expected) {
      const auto it = files.find(path);
      if (it == files.end()) ADD_FAILURE() << path << " is missing";
      else EXPECT_EQ(it->second, bytes) << path;
    }
    // The client inherits the stream as the null device, not as a file of
    // corvane's or as nothing.
    EXPECT_EQ(testing::read_file(root_ / "q9.streams"), "stdin open\nstdout open\nstderr open\n");
  }
}

}  // namespace
}  // namespace corvane::e2e
