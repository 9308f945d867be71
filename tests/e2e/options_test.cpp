// End-to-end scenarios of the options that come before the connection values.
#include "harness.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>

namespace corvane::e2e {
namespace {

// This machine's system and processor, as uname names them, in lower case.
std::string host_platform() {
  utsname u{};
  if (::uname(&u) != 0) return "<uname failed>";
  std::string s = std::string(u.sysname) + " " + u.machine;
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

class Options : public E2E {
 protected:
  // A tree with one directory whose binding is current, one whose binding
  // is stale, and one without a binding file.
  void make_mixed_tree() {
    write("current/A.sln");
    write("current/MSSCCPRJ.SCC", new_binding_file({"A.sln"}));
    write("stale/B.sln");
    write("stale/MSSCCPRJ.SCC", std::string(kHeader) + section("B.sln", "\"Q9SCC#old##ann##ws\""));
    write("new/C.vcproj");
    // What a killed run leaves (the process id that the name carries is
    // gone): a plain run removes it, a dry run or a check must not.
    write("stale/MSSCC~ZIK0HK", "partial");
  }
};

TEST_F(Options, HelpAndVersionGoToStandardOutput) {
  for (const char* opt : {"--help", "-h"}) {
    Result r = run({opt});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, native(kUsage).size()), native(kUsage));
    for (const char* word : {"--dry-run", "--check", "--quiet", "--version", "//", "Exit status"})
      EXPECT_NE(r.out.find(word), std::string::npos) << word;
  }
  // The first line is the version, followed by the commit of the build in
  // parentheses (seven hex digits) when it was built from a git checkout.
  // The second names the platform built for, in lower case: the Windows
  // build is cross-compiled for x86_64, a native one is for the system that
  // runs this suite.
  Result r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const std::string eol = native("\n");
  const std::size_t end = r.out.find(eol);
  ASSERT_NE(end, std::string::npos) << r.out;
  const std::string first = r.out.substr(0, end);
  const std::string version = "corvane " CORVANE_VERSION;
  EXPECT_EQ(first.substr(0, version.size()), version);
  const std::string commit = first.substr(std::min(version.size(), first.size()));
  const bool hex = commit.size() == 10 && commit.compare(0, 2, " (") == 0 && commit.back() == ')' &&
                   commit.find_first_not_of("0123456789abcdef", 2) == commit.size() - 1;
  EXPECT_TRUE(commit.empty() || hex) << "after the version: \"" << commit << "\"";
  EXPECT_EQ(r.out.substr(end), eol + native((target().windows() ? "windows x86_64" : host_platform()) + "\n"));
}

TEST_F(Options, UnknownAndMisplacedOptionsAreUsageErrorsBeforeAnythingIsWalked) {
  write("App.sln");
  write("d/B.sln");
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"--bogus", kPort, kUser, kClient}, native("corvane: unknown option '--bogus'\n")},
      {{"-z"}, native("corvane: unknown option '-z'\n")},
      {{"-x"}, native("corvane: option '-x' needs a value\n")},
      // Printed with its control characters as "?": no forged line.
      {{"-z\ncorvane: forged\x1b[2J"}, native("corvane: unknown option '-z?corvane: forged?[2J'\n")},
      {{kPort, kUser, kClient, "d", "--dry-run"},
       native("corvane: option '--dry-run' after the connection values: options come first "
              "(a directory of that name is ./--dry-run, or follows \"--\")\n")},
      {{"-q", kPort, kUser, kClient, "-n"},
       native("corvane: option '-n' after the connection values: options come first "
              "(a directory of that name is ./-n, or follows \"--\")\n")},
  };
  for (const Case& c : cases) {
    Result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.first_line + native(kUsage));
  }
  EXPECT_FALSE(exists("MSSCCPRJ.SCC"));
  EXPECT_FALSE(exists("d/MSSCCPRJ.SCC"));
}

TEST_F(Options, TooFewArgumentsAfterOptionsStillPrintOnlyTheUsage) {
  Result r = run({"-q", kPort, kUser});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, native(kUsage));
}

TEST_F(Options, ADryRunPrintsWhatARunWouldAndChangesNothing) {
  make_mixed_tree();
  write("ro/D.sln");
  write("ro/MSSCCPRJ.SCC", std::string(kHeader));
  fs::permissions(at("ro/MSSCCPRJ.SCC"), fs::perms::owner_read);
  const std::vector<std::string> dirs = {"current", "stale", "new", "ro"};
  age_tree();  // a rewrite shows in the modification time
  const Snapshot before = snapshot();
  for (const char* opt : {"--dry-run", "-n"}) {
    std::vector<std::string> args = {opt, kPort, kUser, kClient};
    for (const std::string& d : dirs) args.push_back(arg(d));
    Result r = run(args);
    EXPECT_EQ(r.status, 2);  // the read-only file would fail
    // Every line says what would be done, and so does the summary: the
    // read-only file, which would fail, is neither created nor updated.
    EXPECT_EQ(r.out, native("In current:\nWould write binding for: ./A.sln\n"
                            "In stale:\nWould update binding file: ./MSSCCPRJ.SCC\n"
                            "Would write binding for: ./B.sln\n"
                            "In new:\nWould create new binding file: ./MSSCCPRJ.SCC\n"
                            "Would write binding for: ./C.vcproj\n"
                            "In ro:\nWould write binding for: ./D.sln\n"));
    EXPECT_EQ(r.summary, native("Summary: would create 1 binding file, would update 1, 1 already current; 1 error\n"));
    EXPECT_EQ(r.err, native(std::string("corvane: ro/MSSCCPRJ.SCC: ") + kReadOnly + "\n"));
    EXPECT_EQ(snapshot().files, before.files);
    EXPECT_FALSE(exists("new/MSSCCPRJ.SCC"));
  }
}

TEST_F(Options, ACheckListsWhatARunWouldWriteAndChangesNothing) {
  make_mixed_tree();
  age_tree();  // a rewrite shows in the modification time
  const Snapshot before = snapshot();
  for (const std::vector<std::string>& opts :
       {std::vector<std::string>{"--check"}, {"--check", "--dry-run"}, {"-q", "--check"}}) {
    std::vector<std::string> args = opts;
    args.insert(args.end(), {kPort, kUser, kClient, arg("current"), arg("stale"), arg("new")});
    Result r = run(args);
    EXPECT_EQ(r.status, 3) << r.err;
    // Of several trees, each line names its file as the errors do.
    EXPECT_EQ(r.out, native("Out of date: stale/MSSCCPRJ.SCC\nMissing binding file: new/MSSCCPRJ.SCC\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot().files, before.files);
  }
  // After a plain run the same check finds everything current.
  ASSERT_EQ(bind({"current", "stale", "new"}).status, 0);
  EXPECT_FALSE(exists("stale/MSSCC~ZIK0HK"));
  Result r = run({"--check", kPort, kUser, kClient, arg("current"), arg("stale"), arg("new")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(Options, AFailureOutranksAnOutOfDateCheck) {
  make_mixed_tree();
  Result r = run({"--check", kPort, kUser, kClient, arg("stale"), arg("missing")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, native("Out of date: stale/MSSCCPRJ.SCC\n"));
  EXPECT_EQ(r.err, native("corvane: missing: no such directory\n"));
}

TEST_F(Options, QuietRunsWriteWithoutProgressLines) {
  make_mixed_tree();
  for (const char* opt : {"--quiet", "-q"}) {
    Result r = run({opt, kPort, kUser, kClient, arg("stale"), arg("new"), arg("missing")});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, native("corvane: missing: no such directory\n"));
  }
  EXPECT_EQ(read("stale/MSSCCPRJ.SCC"), new_binding_file({"B.sln"}));
  EXPECT_EQ(read("new/MSSCCPRJ.SCC"), new_binding_file({"C.vcproj"}));
}

TEST_F(Options, DoubleDashEndsTheOptions) {
  write("App.sln");
  Result r = run({"-q", "--", "-1666", kUser, kClient});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read("MSSCCPRJ.SCC"), std::string(kHeader) + section("App.sln", "\"Q9SCC#-1666##ann##ws\""));
}

}  // namespace
}  // namespace corvane::e2e
