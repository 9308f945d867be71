// End-to-end scenarios of repository paths: corvane runs the fake client
// (tests/tools/fake_q9.cpp) found first on the search path, or beside
// corvane, and walks the local directories that it prints.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>

#include "harness.hpp"

namespace corvane::e2e {
namespace {

class RepositoryPaths : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    if (HasFatalFailure()) return;
    if (target().fake_q9.empty()) GTEST_SKIP() << "no fake client for this build (--fake-q9=PATH)";
    ASSERT_TRUE(fs::is_regular_file(target().fake_q9)) << "the fake client is not built: " << target().fake_q9;
    put_client(root_ / "client");
    client_first_on_path(root_ / "client");
    env_["FAKE_Q9_LOG"] = host_path(root_ / "q9.log");
    env_["FAKE_Q9_OUTPUT"] = host_path(root_ / "q9.out");
  }

  std::string client_name() const { return target().windows() ? "q9.exe" : "q9"; }

  // A copy of the fake client in `dir`.
  void put_client(const fs::path& dir) {
    fs::create_directories(dir);
    fs::copy_file(target().fake_q9, dir / client_name(), fs::copy_options::overwrite_existing);
    fs::permissions(dir / client_name(), fs::perms::all);
  }

  // Something named like the client in `dir` that is no program at all.
  void put_broken_client(const fs::path& dir) {
    testing::write_file(dir / client_name(), "not a program\n");
    fs::permissions(dir / client_name(), fs::perms::all);
  }

  // `search_path` is the part of the search path that the test controls; the
  // system's own directories follow it (natively, the test's PATH; under
  // Wine, the prefix's system directories, to which WINEPATH is added).
  void set_search_path(const std::string& search_path) {
    if (target().windows()) {
      env_["WINEPATH"] = search_path;
    } else {
      const char* path = std::getenv("PATH");
      env_["PATH"] = search_path + ":" + (path ? path : "/usr/bin:/bin");
    }
  }
  void client_first_on_path(const fs::path& dir) { set_search_path(host_path(dir)); }

  void client_prints(const std::string& bytes) { testing::write_file(root_ / "q9.out", bytes); }

  // The local directory `rel` of the tree as the client names it.
  std::string local(const std::string& rel) const { return host_path(at(rel)); }

  // A line of the client's where output that maps `rel` below //depot.
  std::string where_line(const std::string& rel, const std::string& end = "\r\n") const {
    return "//depot/" + rel + "/... //ws/" + rel + "/... " + local(rel) + target().sep() + "..." + end;
  }

  // What the fake client logs for one run with `paths`; on Windows with the
  // command line that it was given.
  std::string run_log(const Lines& paths, const std::string& command_line) const {
    std::string log = "run\narg where\n";
    for (const std::string& p : paths) log += "arg " + p + "\n";
    if (target().windows()) log += "cmdline " + command_line + "\n";
    return log;
  }

  std::string client_log() const { return testing::read_file(root_ / "q9.log"); }

  // The line that names the tree of `rel` before its progress, as the
  // client reported it for `repository_path` (by default //depot/<rel>/...).
  std::string in(const std::string& rel, const std::string& repository_path = "") const {
    return "In " + local(rel) + " (" + (repository_path.empty() ? "//depot/" + rel + "/..." : repository_path) + "):" +
           native("\n");
  }

  Result bind_all(const Lines& list) {
    Lines args = {kPort, kUser, kClient};
    for (const std::string& a : list) args.push_back(a.substr(0, 2) == "//" ? a : arg(a));
    return run(args);
  }

  // Runs the copy of corvane at `binary` in the tree, with the connection
  // values and `args`.
  Result run_copy(const fs::path& binary, const Lines& args) {
    Lines argv;
    if (target().windows()) argv.push_back(target().wine);
    argv.insert(argv.end(), {binary.string(), kPort, kUser, kClient});
    argv.insert(argv.end(), args.begin(), args.end());
    return run_process(argv, tree_, env_);
  }
};

TEST_F(RepositoryPaths, DirectoryArgumentsAreWalkedFirstAndOneClientRunServesAllPaths) {
  write("a/A.sln");
  write("b/B.sln");
  write("r/R.sln");
  write("s/sub/S.csproj");
  client_prints(where_line("r") + where_line("s"));
  Result r = bind_all({"//depot/r/...", "a", "//depot/s/...", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, native(join(Lines{"In a:"} + created("", {"A.sln"}) + Lines{"In b:"} + created("", {"B.sln"}))) +
                       in("r") + native(join(created("", {"R.sln"}))) + in("s") +
                       native(join(created("sub", {"S.csproj"}))));
  EXPECT_EQ(client_log(), run_log({"//depot/r/...", "//depot/s/..."}, "q9 where  //depot/r/... //depot/s/..."));
  EXPECT_EQ(read("s/sub/MSSCCPRJ.SCC"), new_binding_file({"S.csproj"}));
}

TEST_F(RepositoryPaths, EveryPathReachesTheClientAsOneArgument) {
  const Lines paths = {"//depot/my dir/...", "//q\"uote\\", "//tab\there", "//plain/..."};
  client_prints("");
  Result r = bind_all(paths);
  // The client named no local directory for any of them: each is a failure.
  EXPECT_EQ(r.status, 2);
  std::string failures;
  for (const char* shown : {"//depot/my dir/...", "//q\"uote\\", "//tab?here", "//plain/..."})
    failures += "corvane: " + std::string(shown) + native(": no local directory in the client view (q9 where reported none)\n");
  EXPECT_EQ(r.err, failures);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(client_log(),
            run_log(paths, "q9 where  \"//depot/my dir/...\" \"//q\\\"uote\\\\\" \"//tab\there\" //plain/..."));
}

TEST_F(RepositoryPaths, TwoLinesNamingTheSameDirectoryWalkItTwice) {
  write("r/R.sln");
  client_prints(where_line("r") + where_line("r"));
  Result r = bind_all({"//depot/r/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, in("r") + native(join(created("", {"R.sln"}))) + in("r") + native("Writing binding for: ./R.sln\n"));
  EXPECT_EQ(read("r/MSSCCPRJ.SCC"), new_binding_file({"R.sln"}));
}

// Directory arguments and where lines that name a directory again, one
// inside another or one around others: whatever the jobs, a dry run and a
// check print what one thread prints, a dry run says what the run then
// does, a check names each binding file once, and the run creates each
// once.
TEST_F(RepositoryPaths, OverlappingTreesPrintWhatOneThreadPrints) {
  for (const char* f : {"app/App.sln", "app/sub/Sub.csproj", "app/sub/deep/D.sln", "app/other/O.sln", "lib/Lib.vcproj"})
    write(f);
  client_prints(where_line("app/sub") + where_line("app") + where_line("lib") + where_line("app"));
  auto with = [&](const Lines& options) {
    Lines a = options;
    a.insert(a.end(), {kPort, kUser, kClient, arg("app/sub"), "//depot/app/sub/...", "//depot/app/...", arg("app"),
                       "//depot/lib/...", "//depot/app/...", arg(".")});
    return run(a);
  };
  const Result dry = with({"-n"}), dry_one = with({"-n", "-j1"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_EQ(dry.out, dry_one.out);
  const Result check = with({"--check"}), check_one = with({"--check", "-j1"});
  EXPECT_EQ(check.status, 3) << check.err;
  EXPECT_EQ(check.out, check_one.out);
  EXPECT_EQ(lines_of(check.out).size(), 5u) << "each missing binding file once:\n" << check.out;
  const Result real = with({});
  EXPECT_EQ(real.status, 0) << real.err;
  Lines said;
  std::size_t created = 0;
  for (std::string l : lines_of(real.out)) {
    if (l.rfind("Creating new binding file: ", 0) == 0) {
      ++created;
      l = "Would create new binding file: " + l.substr(27);
    } else if (l.rfind("Writing binding for: ", 0) == 0) {
      l = "Would write binding for: " + l.substr(21);
    } else if (l.rfind("Summary: ", 0) == 0) {
      const std::size_t current = l.find(" updated, ");
      ASSERT_NE(current, std::string::npos) << l;
      l = "Summary: would create 5 binding files, would update 0, " + l.substr(current + 10);
    }
    said.push_back(l);
  }
  EXPECT_EQ(created, 5u) << real.out;
  EXPECT_EQ(lines_of(dry.out), said) << "a dry run says what the run does";
}

// Several lines that map one directory from different repository paths:
// each of its trees is named with its own line's path, at every -j (the
// trees are told after later lines are read).
TEST_F(RepositoryPaths, EachTreeOfADirectoryMappedTwiceIsNamedByItsOwnLine) {
  write("a/A.sln");
  write("r/R.sln");
  std::string lines = where_line("a");
  Lines named = {lines_of(in("a")).front()};
  for (int i = 0; i < 40; ++i) {
    const std::string v = "//depot/v" + std::to_string(i) + "/...";
    lines += v + " //ws/v" + std::to_string(i) + "/... " + local("r") + target().sep() + "...\r\n";
    named.push_back(lines_of(in("r", v)).front());
  }
  client_prints(lines);
  for (const std::string jobs : {"-j1", "-j8", ""}) {
    Lines args = {"-n", kPort, kUser, kClient, "//depot/..."};
    if (!jobs.empty()) args.insert(args.begin(), jobs);
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << jobs << ": " << r.err;
    Lines said;
    for (const std::string& l : lines_of(r.out))
      if (l.rfind("In ", 0) == 0) said.push_back(l);
    EXPECT_EQ(said, named) << jobs;
  }
}

TEST_F(RepositoryPaths, LinesThatNameNoDirectoryArePassedOver) {
  for (const char* f : {"x/X.sln", "a/A.sln", "b/B.sln"}) write(f);
  const char sep = target().sep();
  client_prints("-" + where_line("x") +                                      // a message line
                "\r\n" +                                                     // an empty line
                "//depot/x/... //ws/x/...\r\n" +                             // two fields
                "//depot/x/... //ws/x/... \r\n" +                            // two fields and a space
                local("x") + "\r\n" +                                        // one field
                "  -//depot/a/...  //ws/a/...   " + local("a") + sep + "...\r\n" +  // not a message
                // no field begins with "//": the third field, whatever follows
                "depot/b/... ws/b/... " + local("b") + sep + "... more words\r\n");
  Result r = bind_all({"//depot/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Each tree is named with the first field of its line.
  EXPECT_EQ(r.out, in("a", "-//depot/a/...") + native(join(created("", {"A.sln"}))) + in("b", "depot/b/...") +
                       native(join(created("", {"B.sln"}))));
  EXPECT_FALSE(exists("x/MSSCCPRJ.SCC"));
}

TEST_F(RepositoryPaths, SpacesInAnyFieldNeverSplitTheLocalDirectory) {
  // A workspace under a directory whose name holds a space; the repository
  // path, the client path and the local path each hold spaces in turn, then
  // all three, several in a row.
  write("Ann Lee/ws/app/App.sln");
  write("Ann Lee/ws/lib/Lib.csproj");
  write("Ann Lee/ws/my  tools/sub/T.sln");
  const std::string tail = std::string(1, target().sep()) + "...\r\n";
  client_prints("//depot/my app/... //ws/app/... " + local("Ann Lee/ws/app") + tail +
                "//depot/lib/... //ws/my lib/... " + local("Ann Lee/ws/lib") + tail +
                "//depot/my  tools/...  //ws/my  tools/...   " + local("Ann Lee/ws/my  tools") + tail);
  Result r = bind_all({"//depot/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, in("Ann Lee/ws/app", "//depot/my app/...") + native(join(created("", {"App.sln"}))) +
                       in("Ann Lee/ws/lib", "//depot/lib/...") + native(join(created("", {"Lib.csproj"}))) +
                       in("Ann Lee/ws/my  tools", "//depot/my  tools/...") + native(join(created("sub", {"T.sln"}))));
  EXPECT_EQ(read("Ann Lee/ws/app/MSSCCPRJ.SCC"), new_binding_file({"App.sln"}));
  EXPECT_EQ(read("Ann Lee/ws/lib/MSSCCPRJ.SCC"), new_binding_file({"Lib.csproj"}));
  EXPECT_EQ(read("Ann Lee/ws/my  tools/sub/MSSCCPRJ.SCC"), new_binding_file({"T.sln"}));
}

TEST_F(RepositoryPaths, LinesEndedByALineFeedAloneOrByNothingAreRead) {
  write("a/A.sln");
  write("b/B.sln");
  client_prints(where_line("a", "\n") + where_line("b", ""));
  Result r = bind_all({"//depot/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, in("a") + native(join(created("", {"A.sln"}))) + in("b") + native(join(created("", {"B.sln"}))));
}

TEST_F(RepositoryPaths, ALocalDirectoryThatDoesNotExistIsReportedLikeADirectoryArgument) {
  write("r/R.sln");
  client_prints(where_line("gone") + where_line("r"));
  Result r = bind_all({"//depot/..."});
  EXPECT_EQ(r.status, 2);
  // With the repository path whose line named it.
  EXPECT_EQ(r.err, native("corvane: ") + local("gone") + ": no such directory (the local directory of //depot/gone/... " +
                       native("in the client view)\n"));
  EXPECT_EQ(r.out, in("r") + native(join(created("", {"R.sln"}))));
}

TEST_F(RepositoryPaths, ALocalDirectoryHoldingANulIsNotWalked) {
  // Taken as ending at the NUL, the path would name another directory.
  write("r/R.sln");
  write("s/S.sln");
  client_prints("//depot/r/... //ws/r/... " + local("r") + std::string(1, '\0') + "x\r\n" + where_line("s"));
  Result r = bind_all({"//depot/..."});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, native("corvane: q9 where named a directory holding a NUL character, not walked: ") + local("r") +
                       native("\n"));
  EXPECT_EQ(r.out, in("s") + native(join(created("", {"S.sln"}))));
  EXPECT_FALSE(exists("r/MSSCCPRJ.SCC"));
}

TEST_F(RepositoryPaths, ANonZeroExitStatusIsAFailureAndTheWalksStand) {
  write("r/R.sln");
  client_prints(where_line("r"));
  env_["FAKE_Q9_STATUS"] = "3";
  const std::string message = "//depot/nothing/... - file(s) not in client view.";
  env_["FAKE_Q9_STDERR"] = message + "\n";
  Result r = bind_all({"//depot/r/...", "//depot/nothing/..."});
  EXPECT_EQ(r.status, 2);
  // The client's own messages reach standard error as it wrote them (in
  // text mode, so with the platform's line end).
  // A client that failed told why; the paths it named nothing for are not
  // listed again.
  EXPECT_EQ(r.err, message + native("\ncorvane: q9 where exited with status 3\n"));
  EXPECT_EQ(r.out, in("r") + native(join(created("", {"R.sln"}))));
  EXPECT_EQ(read("r/MSSCCPRJ.SCC"), new_binding_file({"R.sln"}));
}

TEST_F(RepositoryPaths, AClientThatWritesThousandsOfLinesIsReadWhileTheWalksRun) {
  // The fake client writes far more than a pipe holds, and after its first
  // line waits until the walk of that line has written the binding file:
  // corvane must walk while the client still runs, and read on after it.
  write("r/R.sln");
  client_prints(where_line("r"));
  constexpr int copies = 3000;
  env_["FAKE_Q9_REPEAT"] = std::to_string(copies);
  env_["FAKE_Q9_AWAIT"] = host_path(at("r/MSSCCPRJ.SCC"));
  Result r = bind_all({"//depot/r/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string expected = in("r") + native(join(created("", {"R.sln"})));
  for (int i = 1; i < copies; ++i) expected += in("r") + native("Writing binding for: ./R.sln\n");
  EXPECT_EQ(r.out, expected);
}

TEST_F(RepositoryPaths, ALineTooLongIsReportedAndSkippedAndTheRestIsRead) {
  write("a/A.sln");
  write("r/R.sln");
  write("long/L.sln");
  // A where line for "long", with a few MiB more of its local path.
  const std::string long_line = where_line("long", "") + std::string(3 << 20, 'x');
  client_prints(where_line("a") + long_line + "\r\n" + where_line("r"));
  Result r = bind_all({"//depot/..."});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, native("corvane: q9 where printed a line longer than 65536 bytes, skipped: ") +
                       long_line.substr(0, 80) + native("...\n"));
  EXPECT_EQ(r.out, in("a") + native(join(created("", {"A.sln"}))) + in("r") + native(join(created("", {"R.sln"}))));
  EXPECT_EQ(read("r/MSSCCPRJ.SCC"), new_binding_file({"R.sln"}));
  EXPECT_FALSE(exists("long/MSSCCPRJ.SCC"));
}

TEST_F(RepositoryPaths, ALineOfAGibibyteIsReadInBoundedMemory) {
  if (target().windows()) GTEST_SKIP() << "the peak memory of a Wine process is mostly Wine's own";
  write("r/R.sln");
  client_prints(where_line("r"));
  env_["FAKE_Q9_LONG_LINE"] = std::to_string(1L << 30);
  Result r = bind_all({"//depot/..."});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, native("corvane: q9 where printed a line longer than 65536 bytes, skipped: ") +
                       std::string(80, 'x') + native("...\n"));
  EXPECT_EQ(read("r/MSSCCPRJ.SCC"), new_binding_file({"R.sln"}));
  // Kept whole, the line alone would take a gibibyte.
  EXPECT_LT(r.max_rss_kib, 256 * 1024) << "peak resident memory in KiB";
  std::printf("figure: a client line of 1 GiB: skipped, peak resident memory %ld KiB\n", r.max_rss_kib);
}

TEST_F(RepositoryPaths, AMissingClientIsReportedAndOneInTheCurrentDirectoryIsNeverRun) {
  write("a/A.sln");
  write("r/R.sln");
  client_prints(where_line("r"));
  // Copies of the client in the current directory and below it; the search
  // path names them only through an empty element, "." and relative ones.
  put_client(tree_);
  put_client(tree_ / "bin");
  fs::create_directories(root_ / "empty");
  const char list = target().windows() ? ';' : ':';
  set_search_path(std::string() + list + "." + list + "bin" + list + arg("./bin") + list + host_path(root_ / "empty"));
  Result r = bind_all({"a", "//depot/r/..."});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, native(target().windows() ? "corvane: cannot run q9: q9.exe not found in corvane's directory or on PATH (the current directory is never searched, and a q9.cmd or q9.bat is not run)\n" : "corvane: cannot run q9: no executable file q9 in corvane's directory or on PATH (the current directory is never searched)\n"));
  EXPECT_EQ(r.out, native(join(Lines{"In a:"} + created("", {"A.sln"}))));
  EXPECT_EQ(client_log(), "");
  EXPECT_FALSE(exists("r/MSSCCPRJ.SCC"));
}

TEST_F(RepositoryPaths, AClientThatCannotBeStartedIsReported) {
  write("a/A.sln");
  put_broken_client(root_ / "broken");
  client_first_on_path(root_ / "broken");
  Result r = bind_all({"//depot/...", "a"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err.rfind("corvane: cannot run q9: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find("not found"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, native(join(Lines{"In a:"} + created("", {"A.sln"}))));
}

TEST_F(RepositoryPaths, TheClientBesideCorvaneComesBeforeThePath) {
  write("r/R.sln");
  client_prints(where_line("r"));
  const fs::path bin = root_ / "bin";
  put_client(bin);
  const fs::path copy = copy_binary_to(bin);
  put_broken_client(root_ / "broken");
  client_first_on_path(root_ / "broken");
  Result r = run_copy(copy, {"//depot/r/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, in("r") + native(join(created("", {"R.sln"}))));
  EXPECT_EQ(client_log(), run_log({"//depot/r/..."}, "q9 where  //depot/r/..."));
}

// A drive letter of the Wine prefix while it lives: Wine maps each letter
// through a link in the prefix's dosdevices directory.
// Held while a test changes the prefix's drive letters: the suite's two
// variants (-j8 and -j1) run at once under ctest -j and use the same letters.
class DriveLettersLock {
 public:
  DriveLettersLock() {
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix) return;
    fd_ = ::open((fs::path(prefix) / "dosdevices" / ".corvane-test-drives").c_str(), O_RDWR | O_CREAT | O_CLOEXEC,
                 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~DriveLettersLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  DriveLettersLock(const DriveLettersLock&) = delete;
  DriveLettersLock& operator=(const DriveLettersLock&) = delete;

 private:
  int fd_ = -1;
};

class WineDrive {
 public:
  WineDrive(char letter, const fs::path& target) {
    const char* prefix = std::getenv("WINEPREFIX");
    if (!prefix) return;
    link_ = fs::path(prefix) / "dosdevices" / (std::string(1, letter) + ":");
    std::error_code ec;
    fs::remove(link_, ec);
    fs::create_directory_symlink(target, link_, ec);
    if (ec) link_.clear();
  }
  ~WineDrive() {
    std::error_code ec;
    if (!link_.empty()) fs::remove(link_, ec);
  }
  WineDrive(const WineDrive&) = delete;
  WineDrive& operator=(const WineDrive&) = delete;
  bool made() const { return !link_.empty(); }

 private:
  fs::path link_;
};

TEST_F(RepositoryPaths, ADriveRootIsWalkedFromTheRoot) {
  if (!target().windows()) GTEST_SKIP() << "drive letters are a Windows scenario";
  // Q: is the tree, P: a drive that leads nowhere. The runs start in
  // Q:\sub, which is then the current directory of drive Q, the one that a
  // bare "Q:" names.
  write("App.sln");
  write("sub/S.csproj");
  const DriveLettersLock lock;
  const WineDrive q('q', tree_);
  const WineDrive p('p', root_ / "gone");
  ASSERT_TRUE(q.made() && p.made()) << "cannot add drive letters to the Wine prefix";
  const Lines bound = created("", {"App.sln"}) + created("sub", {"S.csproj"});
  for (const char* root : {"Q:\\", "Q:\\...", "Q:", "q:\\"}) {
    Result r = run({"-n", kPort, kUser, kClient, root}, "sub");
    EXPECT_EQ(r.status, 0) << root << ": " << r.err;
    EXPECT_EQ(r.out, would(native(join(bound)))) << root;
  }
  for (const char* root : {"P:\\", "P:\\...", "P:"}) {
    Result r = run({"-n", kPort, kUser, kClient, root}, "sub");
    EXPECT_EQ(r.status, 2) << root;
    EXPECT_EQ(r.err, native("corvane: P:/: no such directory\n")) << root;
    EXPECT_EQ(r.out, "") << root;
  }
  client_prints("//depot/gone/... //ws/gone/... P:\\...\r\n//depot/... //ws/... Q:\\...\r\n");
  Result r = run({kPort, kUser, kClient, "//depot/..."}, "sub");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, native("corvane: P:/: no such directory (the local directory of ") + "//depot/gone/..." +
                       native(" in the client view)\n"));
  EXPECT_EQ(r.out, "In Q:\\ (//depot/...):\r\n" + native(join(bound)));
  EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file({"App.sln"}));
  EXPECT_EQ(read("sub/MSSCCPRJ.SCC"), new_binding_file({"S.csproj"}));
}

TEST_F(RepositoryPaths, TheClientBesideCorvaneIsFoundInADirectoryWhoseNameHoldsASemicolon) {
  // Split at the ";", the name "tools;evil" is the list of "tools" (beside
  // it) and "evil" (in the current directory): things named like the client
  // there are no programs, and none is found along the search path.
  write("r/R.sln");
  client_prints(where_line("r"));
  const fs::path bin = root_ / "tools;evil";
  put_client(bin);
  const fs::path copy = copy_binary_to(bin);
  put_broken_client(root_ / "tools");
  put_broken_client(tree_ / "evil");
  fs::create_directories(root_ / "empty");
  client_first_on_path(root_ / "empty");
  Result r = run_copy(copy, {"//depot/r/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, in("r") + native(join(created("", {"R.sln"}))));
  EXPECT_EQ(client_log(), run_log({"//depot/r/..."}, "q9 where  //depot/r/..."));
}

TEST_F(RepositoryPaths, APathElementInQuotesMayHoldASemicolon) {
  if (!target().windows()) GTEST_SKIP() << "quoted elements of PATH are a Windows form";
  write("r/R.sln");
  client_prints(where_line("r"));
  put_client(root_ / "q;dir");
  put_broken_client(root_ / "q");
  set_search_path("\"" + host_path(root_ / "q;dir") + "\"");
  Result r = bind_all({"//depot/r/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, in("r") + native(join(created("", {"R.sln"}))));
  EXPECT_EQ(client_log(), run_log({"//depot/r/..."}, "q9 where  //depot/r/..."));
}

TEST_F(RepositoryPaths, AClientEndedByASignalIsAFailure) {
  if (target().windows()) GTEST_SKIP() << "signals are a POSIX scenario";
  testing::write_file(root_ / "killed" / "q9", "#!/bin/sh\nkill -TERM $$\n");
  fs::permissions(root_ / "killed" / "q9", fs::perms::all);
  client_first_on_path(root_ / "killed");
  Result r = bind_all({"//depot/..."});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "corvane: q9 where was ended by signal 15\n");
}

TEST_F(RepositoryPaths, APathTheClientMapsToNothingFailsAfterTheRestIsBound) {
  write("r/R.sln");
  client_prints(where_line("r"));
  // What the client says of the other path goes to the user as it is.
  const std::string message = "//depot/none/... - file(s) not in client view.";
  env_["FAKE_Q9_STDERR"] = message + "\n";
  Result r = bind_all({"//depot/none/...", "//depot/r/..."});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, in("r") + native(join(created("", {"R.sln"}))));
  EXPECT_EQ(r.summary, native("Summary: 1 binding file created, 0 updated, 0 already current; 1 error\n"));
  EXPECT_EQ(r.err, message + native("\ncorvane: ") +
                       "//depot/none/...: no local directory in the client view (q9 where reported none)" + native("\n"));
  EXPECT_EQ(read("r/MSSCCPRJ.SCC"), new_binding_file({"R.sln"}));
}

TEST_F(RepositoryPaths, AWindowsClientEndedByAnExceptionShowsItsStatusInHexadecimal) {
  if (!target().windows()) GTEST_SKIP() << "a Windows exit status; a POSIX client is ended by a signal";
  write("r/R.sln");
  client_prints(where_line("r"));
  env_["FAKE_Q9_STATUS"] = "3221225477";  // 0xC0000005, an access violation
  Result r = bind_all({"//depot/r/..."});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, native("corvane: q9 where was ended by exception 0xC0000005\n"));
}

TEST_F(RepositoryPaths, TheClientGetsTheSignalsThatCorvaneIgnoresAtTheirDefaults) {
  // corvane ignores SIGPIPE and SIGXFSZ so that its own failed writes are
  // errors; the client must not inherit that, whatever corvane's parent did.
  if (target().windows()) GTEST_SKIP() << "signals are a POSIX scenario";
  env_["FAKE_Q9_SIGNALS"] = host_path(root_ / "q9.signals");
  write("r/R.sln");
  client_prints(where_line("r"));
  Result r = bind_all({"//depot/r/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::read_file(root_ / "q9.signals"), "SIGPIPE default\nSIGXFSZ default\n");
}

}  // namespace
}  // namespace corvane::e2e

namespace corvane::e2e {
namespace {

// The options hold for the trees that the client reports as for any other.
TEST_F(RepositoryPaths, DryRunsAndChecksCoverTheReportedTrees) {
  write("r/R.sln");
  write("s/S.sln");
  write("s/MSSCCPRJ.SCC", std::string(kHeader) + section("S.sln", "\"Q9SCC#old##ann##ws\""));
  client_prints(where_line("r") + where_line("s"));
  const Snapshot before = snapshot();

  Result r = run({"-n", kPort, kUser, kClient, "//depot/r/...", "//depot/s/..."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, in("r") +
                       native(join({"Would create new binding file: ./MSSCCPRJ.SCC", "Would write binding for: ./R.sln"})) +
                       in("s") +
                       native(join({"Would update binding file: ./MSSCCPRJ.SCC", "Would write binding for: ./S.sln"})));
  EXPECT_EQ(r.summary, native("Summary: would create 1 binding file, would update 1, 0 already current; 0 errors\n"));
  EXPECT_EQ(snapshot().files, before.files);

  r = run({"--check", kPort, kUser, kClient, "//depot/r/...", "//depot/s/..."});
  EXPECT_EQ(r.status, 3) << r.err;
  // The check's lines stand alone: each names its file whole.
  EXPECT_EQ(r.out, "Missing binding file: " + local("r") + native("/MSSCCPRJ.SCC\n") + "Out of date: " + local("s") +
                       native("/MSSCCPRJ.SCC\n"));
  EXPECT_EQ(snapshot().files, before.files);
  EXPECT_EQ(client_log(), run_log({"//depot/r/...", "//depot/s/..."}, "q9 where  //depot/r/... //depot/s/...") +
                              run_log({"//depot/r/...", "//depot/s/..."}, "q9 where  //depot/r/... //depot/s/..."));
}

}  // namespace
}  // namespace corvane::e2e

namespace corvane::e2e {
namespace {

// Of more than one tree (several directory arguments, or any repository
// path), each tree is named before its first progress line; of one tree
// nothing is added. The same with one job and many (the suite runs both).
TEST_F(RepositoryPaths, EachTreeIsNamedWhereMoreThanOneIsWalked) {
  write("a/A.sln");
  write("a/sub/S.vcproj");
  write("b/B.sln");
  write("r/R.sln");
  write("s/sub/T.csproj");
  write("quiet/readme.txt");  // a tree that prints nothing is not named
  const std::string a = would(native(join(created("", {"A.sln"}) + created("sub", {"S.vcproj"}))));
  const std::string b = would(native(join(created("", {"B.sln"}))));
  const std::string r = would(native(join(created("", {"R.sln"}))));
  const std::string s = would(native(join(created("sub", {"T.csproj"}))));
  struct Case {
    Lines trees;
    std::string where;  // what the client prints
    std::string out;
  };
  const std::string both = where_line("r") + where_line("s");
  const Case cases[] = {
      {{"a"}, "", a},
      {{"a", "b"}, "", native("In a:\n") + a + native("In b:\n") + b},
      {{"b", "quiet", "a/"}, "", native("In b:\n") + b + native("In a:\n") + a},
      // One repository path that comes to one tree is named too.
      {{"//depot/r/..."}, where_line("r"), in("r") + r},
      {{"//depot/..."}, both, in("r") + r + in("s") + s},
      {{"//depot/r/...", "a", "//depot/s/...", "b"},
       both,
       native("In a:\n") + a + native("In b:\n") + b + in("r") + r + in("s") + s},
  };
  for (const Case& c : cases) {
    const std::string shown = ::testing::PrintToString(c.trees);
    client_prints(c.where);
    Lines args = {"-n", kPort, kUser, kClient};
    for (const std::string& t : c.trees) args.push_back(t.substr(0, 2) == "//" ? t : arg(t));
    Result res = run(args);
    EXPECT_EQ(res.status, 0) << shown << ": " << res.err;
    EXPECT_EQ(res.err, "") << shown;
    EXPECT_EQ(res.out, c.out) << shown;
    // Quiet: no line names a tree.
    args.insert(args.begin(), "-q");
    res = run(args);
    EXPECT_EQ(res.out + res.summary, "") << shown;
  }
  // A failure names its path from the current directory, as the tree was
  // given, beside the progress of the tree it is in.
  write("b/MSSCCPRJ.SCC", std::string(kHeader));
  fs::permissions(at("b/MSSCCPRJ.SCC"), fs::perms::owner_read);
  Result res = run({"-n", kPort, kUser, kClient, arg("a"), arg("b")});
  EXPECT_EQ(res.status, 2);
  EXPECT_EQ(res.out, native("In a:\n") + a + native("In b:\nWould write binding for: ./B.sln\n"));
  EXPECT_EQ(res.err, native(std::string("corvane: b/MSSCCPRJ.SCC: ") + kReadOnly + "\n"));
}

}  // namespace
}  // namespace corvane::e2e
