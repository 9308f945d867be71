// End-to-end scenarios of binding local trees, run against the native build
// and against corvane.exe under Wine, each with its platform's separators
// and line ends.
#include <sys/stat.h>
#include <unistd.h>

#include "child.hpp"
#include "harness.hpp"

namespace corvane::e2e {
namespace {

// The tree holds a solution on purpose: a run that walked it despite the missing arguments would
// leave a binding file, which the last check would catch.
TEST_F(E2E, TooFewArgumentsPrintTheUsageAndTouchNothing) {
  write("App.sln");
  // None, one and two arguments all fall short of the port, user and client that a binding needs;
  // a directory argument is optional.
  for (const Lines& args : {Lines{}, Lines{"1666"}, Lines{"1666", "ann"}}) {
    Result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, native(kUsage));
  }
  EXPECT_FALSE(exists("MSSCCPRJ.SCC"));
}

TEST_F(E2E, BindsTheCurrentDirectoryTree) {
  write("App.sln");
  write("lib/Lib.vcproj");
  // No pattern holds readme.txt, so it must add neither a progress line nor a section.
  write("lib/readme.txt");
  Result r = bind();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A directory's own lines come before those of its subdirectories, and the line naming the
  // binding file comes before the bindings it will hold.
  const Lines root_first = {"Creating new binding file: ./MSSCCPRJ.SCC", "Writing binding for: ./App.sln",
                            "Creating new binding file: ./lib/MSSCCPRJ.SCC", "Writing binding for: ./lib/Lib.vcproj"};
  EXPECT_EQ(r.out, native(join(root_first)));
  EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file({"App.sln"}));
  EXPECT_EQ(read("lib/MSSCCPRJ.SCC"), new_binding_file({"Lib.vcproj"}));
}

TEST_F(E2E, DirectoryArgumentsAreTrimmedAndWalkedInCommandLineOrder) {
  write("b/B.csproj");
  write("a/sub/A.vbproj");
  write("c/C.sln");
  // "b/" and "b" name the same tree, which is therefore walked twice.
  Result r = bind({"b/", "a", "b"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The heading shows "b" without its slash. The second visit to b finds its binding already
  // current, so it prints the binding line but no "Creating" line. The directory a holds no
  // project itself, so its first line is already about ./sub.
  EXPECT_EQ(r.out, native(join({"In b:", "Creating new binding file: ./MSSCCPRJ.SCC", "Writing binding for: ./B.csproj",
                                "In a:", "Creating new binding file: ./sub/MSSCCPRJ.SCC",
                                "Writing binding for: ./sub/A.vbproj", "In b:", "Writing binding for: ./B.csproj"})));
  // No argument names c, so the working directory must not be walked as well once directories are
  // given.
  EXPECT_FALSE(exists("c/MSSCCPRJ.SCC"));
  EXPECT_EQ(read("b/MSSCCPRJ.SCC"), new_binding_file({"B.csproj"}));
}

TEST_F(E2E, BindingsFollowPatternOrderThenListingOrder) {
  write("B.vcproj");
  write("A.sln");
  write("C.sln");
  write("D.DSW");
  write("E.Mak");
  Result r = bind();
  EXPECT_EQ(r.status, 0) << r.err;
  Lines names = name_order({"A.sln", "C.sln"});
  // Pattern order beats name order: B.vcproj comes after C.sln, and E.Mak comes before D.DSW. The
  // mixed-case extensions also show that patterns match in any letter case.
  names.insert(names.end(), {"B.vcproj", "E.Mak", "D.DSW"});
  Lines expected = {"Creating new binding file: ./MSSCCPRJ.SCC"};
  for (const std::string& n : names) expected.push_back("Writing binding for: ./" + n);
  EXPECT_EQ(r.out, native(join(expected)));
  // The sections are laid down in the same order as the progress lines, so one list serves both
  // checks.
  EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file(names));
}

TEST_F(E2E, WalksDepthFirstPreOrderInListingOrder) {
  for (const char* d : {"R/S1/S1a", "R/S1/S1b", "R/S2"}) make_dir(d);
  for (const char* f : {"R/r.sln", "R/S1/s1.sln", "R/S1/S1a/a.sln", "R/S1/S1b/b.sln", "R/S2/s2.sln"}) write(f);
  // A single directory argument prints no "In R:" heading; headings appear in these tests only
  // when several directories are given.
  Result r = bind({"R"});
  EXPECT_EQ(r.status, 0) << r.err;
  Lines expected = {"Creating new binding file: ./MSSCCPRJ.SCC", "Writing binding for: ./r.sln"};
  // Each subtree is finished before its sibling starts. With S1 listed first the order is r, s1,
  // a, b, s2; a breadth-first walk would put s2 before a and b.
  for (const std::string& s : name_order({"S1", "S2"})) {
    expected.push_back("Creating new binding file: ./" + s + "/MSSCCPRJ.SCC");
    expected.push_back("Writing binding for: ./" + s + "/" + (s == "S1" ? "s1.sln" : "s2.sln"));
    // Only S1 has subdirectories, so S2 adds nothing further.
    if (s != "S1") continue;
    for (const std::string& t : name_order({"S1a", "S1b"})) {
      expected.push_back("Creating new binding file: ./S1/" + t + "/MSSCCPRJ.SCC");
      expected.push_back("Writing binding for: ./S1/" + t + "/" + (t == "S1a" ? "a.sln" : "b.sln"));
    }
  }
  EXPECT_EQ(r.out, native(join(expected)));
}

TEST_F(E2E, HiddenDirectoriesAreSkippedButHiddenFilesAndDottedDirectoriesAreNot) {
  write(".git/x.sln");
  // The directory deep has no leading dot itself; it is left out because the walk does not enter
  // its parent.
  write(".vs/deep/y.sln");
  // Only a leading dot hides a directory, so a.b is walked. The file .old.sln has one too, but the
  // rule does not apply to files.
  write("a.b/z.sln");
  write(".old.sln");
  Result r = bind();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, native(join({"Creating new binding file: ./MSSCCPRJ.SCC", "Writing binding for: ./.old.sln",
                                "Creating new binding file: ./a.b/MSSCCPRJ.SCC", "Writing binding for: ./a.b/z.sln"})));
  EXPECT_FALSE(exists(".git/MSSCCPRJ.SCC"));
  EXPECT_FALSE(exists(".vs/deep/MSSCCPRJ.SCC"));
}

TEST_F(E2E, ADirectoryNamedLikeASolutionIsBoundAndWalked) {
  // Writing the inner file makes Tools.sln a directory. Its name matches a pattern, so the
  // parent's file gets a section for it, and the walk still enters it to bind inner.csproj.
  write("Tools.sln/inner.csproj");
  Result r = bind();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, native(join({"Creating new binding file: ./MSSCCPRJ.SCC", "Writing binding for: ./Tools.sln",
                                "Creating new binding file: ./Tools.sln/MSSCCPRJ.SCC",
                                "Writing binding for: ./Tools.sln/inner.csproj"})));
  EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file({"Tools.sln"}));
}

TEST_F(E2E, ASecondRunPrintsOnlyBindingLinesAndWritesNothing) {
  write("App.sln");
  write("x/y/Deep.dsp");
  // The section of another solution makes the first run update a file rather than create one, so
  // the second run is tested on both an updated file and a new one.
  write("MSSCCPRJ.SCC", std::string(kHeader) + "[Other.sln]\r\nKeep=me\r\n");
  // This run only brings the binding files up to date; the second run is the one under test.
  ASSERT_EQ(bind().status, 0);
  age_tree();  // a rewrite shows in the modification time
  // The snapshot has to follow the ageing, which itself changes the modification times that are
  // compared below.
  Snapshot before = snapshot();
  Result r = bind();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, native(join({"Writing binding for: ./App.sln", "Writing binding for: ./x/y/Deep.dsp"})));
  Snapshot after = snapshot();
  EXPECT_EQ(after.files, before.files);
}

TEST_F(E2E, AnExistingBindingFileKeepsEverythingElse) {
  // The old text mixes the hard cases: a section whose name differs from the file's in letter
  // case, a stale value between a foreign key and a blank line, a name that holds a bracket, bare
  // line feeds, and a last line with no line end.
  const std::string old = std::string(kHeader) +
                          "[Other.sln]\r\nSCC_Aux_Path=\"Q9SCC#other##x##y\"\r\nSCC_Project_Name=Other\r\n"
                          "[app.SLN]\r\nmine = kept\r\nSCC_Aux_Path=stale\r\n\r\n"
                          "[a]b.sln]\n;comment\nx=1";
  write("MSSCCPRJ.SCC", old);
  write("App.sln");
  write("a]b.sln");
  write("New.vcproj");
  Result r = bind();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, native(join({"Updating binding file: ./MSSCCPRJ.SCC",
                                "Writing binding for: ./" + name_order({"App.sln", "a]b.sln"})[0],
                                "Writing binding for: ./" + name_order({"App.sln", "a]b.sln"})[1],
                                "Writing binding for: ./New.vcproj"})));
  const std::string aux = std::string("SCC_Aux_Path=") + kAux + "\r\n";
  const std::string proj = "SCC_Project_Name=Tandrell Project\r\n";
  // In [app.SLN] the stale value is replaced and the project name added ahead of the blank line,
  // while the header keeps its spelling. The name in "[a]b.sln]" runs to the last bracket; ending
  // it at the first would give "a" and a second section for the file. The unended "x=1" gets a
  // line end before the new keys are added, and the old bare line feeds stay. New.vcproj has no
  // section yet, so one is appended.
  EXPECT_EQ(read("MSSCCPRJ.SCC"), std::string(kHeader) +
                                      "[Other.sln]\r\nSCC_Aux_Path=\"Q9SCC#other##x##y\"\r\nSCC_Project_Name=Other\r\n"
                                      "[app.SLN]\r\nmine = kept\r\n" + aux + proj + "\r\n"
                                      "[a]b.sln]\n;comment\nx=1\r\n" + aux + proj + section("New.vcproj"));
}

TEST_F(E2E, ConnectionValuesAreWrittenUnchanged) {
  write("App.sln");
  // The values hold the "#", ":" and "-" characters without being escaped, even though "#" also
  // separates the parts of the written value. The fourth argument is the directory to walk.
  Result r = run({"ssl:host:1666", "a#b", "c-d", "."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("MSSCCPRJ.SCC"), std::string(kHeader) + section("App.sln", "\"Q9SCC#ssl:host:1666##a#b##c-d\""));
}

TEST_F(E2E, ConnectionValuesThatWouldBreakTheFileAreRefused) {
  write("App.sln");
  // A line feed in the port or a carriage return in the user would split the value across lines of
  // the binding file. The case is tried both with and without a directory argument.
  for (const Lines& args : {Lines{"16\n66", "ann", "ws"}, Lines{"1666", "an\rn", "ws", "."}}) {
    Result r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("corvane: the "), std::string::npos) << r.err;
  }
  EXPECT_FALSE(exists("MSSCCPRJ.SCC"));
}

TEST_F(E2E, FailuresAreReportedAndTheRestIsDone) {
  write("good/App.sln");
  write("plain.txt");
  // The good tree stands between failing arguments, so it is bound only if a failure ends neither
  // the run nor the arguments after it. Status 2 marks such a partly failed run, as opposed to 1
  // for refused arguments.
  Result r = bind({"missing", "plain.txt", "good", ""});
  EXPECT_EQ(r.status, 2);
  // Only a tree that prints progress is named.
  EXPECT_EQ(r.out, native(join({"In good:", "Creating new binding file: ./MSSCCPRJ.SCC", "Writing binding for: ./App.sln"})));
  // The messages follow the order of the arguments.
  EXPECT_EQ(r.err, native(join({"corvane: missing: no such directory", "corvane: plain.txt: not a directory",
                                "corvane: empty directory argument"})));
  EXPECT_EQ(read("good/MSSCCPRJ.SCC"), new_binding_file({"App.sln"}));
}

TEST_F(E2E, AReadOnlyBindingFileIsNeverModified) {
  write("stale/App.sln");
  write("stale/MSSCCPRJ.SCC", std::string(kHeader) + "[App.sln]\r\nSCC_Aux_Path=old\r\n");
  write("current/App.sln");
  write("current/MSSCCPRJ.SCC", new_binding_file({"App.sln"}));
  write("other/B.sln");
  for (const char* f : {"stale/MSSCCPRJ.SCC", "current/MSSCCPRJ.SCC"}) fs::permissions(at(f), fs::perms::owner_read);
  Snapshot before = snapshot();
  // The stale tree comes before the writable one, so the last check also proves that the walk goes
  // on after a refused write.
  Result r = bind({"current", "stale", "other"});
  EXPECT_EQ(r.status, 2);
  // The message says how to go on.
  EXPECT_EQ(r.err, native(std::string("corvane: stale/MSSCCPRJ.SCC: ") + kReadOnly + "\n"));
  // The first member of a snapshot entry is the file's content. For the current file the whole
  // entry is compared, so a rewrite with equal bytes would count as a change too.
  EXPECT_EQ(read("stale/MSSCCPRJ.SCC"), before.files["stale/MSSCCPRJ.SCC"].first);
  EXPECT_EQ(snapshot().files["current/MSSCCPRJ.SCC"], before.files["current/MSSCCPRJ.SCC"]);
  EXPECT_EQ(read("other/MSSCCPRJ.SCC"), new_binding_file({"B.sln"}));

  // Current bindings in a read-only file need no writing and are no failure.
  r = bind({"current"});
  EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(E2E, ABindingFileThatIsADirectoryIsAnError) {
  write("App.sln");
  // The directory takes the very name the binding file needs, so App.sln cannot be bound; the
  // subdirectory must still be.
  make_dir("MSSCCPRJ.SCC");
  write("sub/B.sln");
  Result r = bind();
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, native("corvane: ./MSSCCPRJ.SCC: not a regular file\n"));
  EXPECT_TRUE(fs::is_directory(at("MSSCCPRJ.SCC")));
  EXPECT_EQ(read("sub/MSSCCPRJ.SCC"), new_binding_file({"B.sln"}));
}

TEST_F(E2E, AUtf16BindingFileIsReportedAndLeftAsItIs) {
  // The length is given because the text holds null bytes, and a string built from the bare
  // literal would end at the first one. The count is the two-byte order mark plus five characters
  // of two bytes each.
  const std::string utf16("\xff\xfe[\0A\0]\0\r\0\n\0", 12);
  write("App.sln");
  write("MSSCCPRJ.SCC", utf16);
  Result r = bind();
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(native("corvane: ./MSSCCPRJ.SCC: UTF-16")), std::string::npos) << r.err;
  EXPECT_EQ(read("MSSCCPRJ.SCC"), utf16);
}

TEST_F(E2E, ADirectoryThatCannotBeListedIsReported) {
  if (target().windows()) GTEST_SKIP() << "the Wine prefix belongs to this user; another user cannot run Wine in it";
  write("open/App.sln");
  write("locked/inner/B.sln");
  // The child is described by hand because the run may need another user. No directory is passed,
  // so the working directory is the tree walked.
  testing::ChildSpec spec;
  spec.argv = {target().binary, kPort, kUser, kClient};
  spec.cwd = tree_;
  if (::geteuid() == 0) {
    // Root lists every directory: the run is another user's.
    if (std::string why; !testing::can_run_unprivileged(why)) GTEST_SKIP() << "running as root: " << why;
    // The binary goes where the unprivileged user can run it.
    spec.argv[0] = copy_binary_to(root_).string();
    spec.unprivileged = true;
  }
  fs::permissions(at("locked"), fs::perms::none);
  Result r = testing::run_child(spec);
  // Access is restored right after the run and before the checks: the last one looks inside the
  // locked directory, and the tree must be removable afterwards.
  fs::permissions(at("locked"), fs::perms::owner_all);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(r.err, "corvane: ./locked: Permission denied\n");
  EXPECT_EQ(read("open/MSSCCPRJ.SCC"), new_binding_file({"App.sln"}));
  EXPECT_FALSE(exists("locked/inner/MSSCCPRJ.SCC"));
}

// POSIX-only kinds of entries.
class PosixE2E : public E2E {
 protected:
  // The base set-up runs first because the skip depends on the target. A skip here keeps the test
  // body from running, while the tear-down still takes place.
  void SetUp() override {
    E2E::SetUp();
    if (target().windows()) GTEST_SKIP() << "symbolic links, pipes and control characters in names are POSIX scenarios";
  }
};

TEST_F(PosixE2E, LinksInsideATreeAreNotFollowedButALinkedRootIs) {
  write("real/App.sln");
  fs::create_directory_symlink("real", at("alias"));
  // This link points to its own directory, so a walk that followed it would descend through
  // real/loop/loop without end. Link targets are relative to the directory that holds the link.
  fs::create_directory_symlink(".", at("real/loop"));
  fs::create_symlink("nowhere", at("real/dangling.sln"));
  Result r = bind();
  // The dangling link is bound like any entry whose name matches; the loop
  // and the alias are not entered.
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, native(join({"Creating new binding file: ./real/MSSCCPRJ.SCC",
                                "Writing binding for: ./real/" + name_order({"App.sln", "dangling.sln"})[0],
                                "Writing binding for: ./real/" + name_order({"App.sln", "dangling.sln"})[1]})));
  EXPECT_EQ(r.err, "");
  r = bind({"alias"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The alias leads to the directory bound by the first run, so its bindings are current and only
  // the binding lines appear.
  EXPECT_EQ(r.out, "Writing binding for: ./App.sln\nWriting binding for: ./dangling.sln\n");
}

TEST_F(PosixE2E, BindingFilesThatAreNotRegularFilesAreLeftAlone) {
  for (const char* d : {"fifo", "link"}) write(std::string(d) + "/App.sln");
  // Opening a pipe for reading normally blocks until a writer opens it, so a program that opened
  // this one before checking its kind could hang.
  ASSERT_EQ(::mkfifo(at("fifo/MSSCCPRJ.SCC").c_str(), 0644), 0);
  write("elsewhere.txt", "keep");
  // The target is a regular file, so this is refused only if the link itself is examined and not
  // what it points to.
  fs::create_symlink("../elsewhere.txt", at("link/MSSCCPRJ.SCC"));
  Result r = bind();
  EXPECT_EQ(r.status, 2);
  // Each message is searched for separately, which leaves the order of the two directories open.
  EXPECT_NE(r.err.find("corvane: ./fifo/MSSCCPRJ.SCC: not a regular file\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("corvane: ./link/MSSCCPRJ.SCC: not a regular file\n"), std::string::npos) << r.err;
  // Writing through the link would have changed this file.
  EXPECT_EQ(read("elsewhere.txt"), "keep");
  EXPECT_TRUE(fs::is_fifo(at("fifo/MSSCCPRJ.SCC")));
}

TEST_F(PosixE2E, NamesWithControlCharactersAreReportedNotBound) {
  write("bad\nname.sln");
  write("Good.sln");
  Result r = bind();
  EXPECT_EQ(r.status, 2);
  // Printed with "?" for the line feed: a name cannot break or forge a line.
  EXPECT_EQ(r.err, "corvane: ./bad?name.sln: name holds a control character and cannot be bound\n");
  EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file({"Good.sln"}));
}

TEST_F(PosixE2E, AReplacedBindingFileKeepsItsPermissions) {
  write("App.sln");
  // With only the header present, App.sln has to be added, so the file really is rewritten and its
  // permissions are put to the test.
  write("MSSCCPRJ.SCC", std::string(kHeader));
  fs::permissions(at("MSSCCPRJ.SCC"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ::umask(022);
  write("new/B.sln");
  Result r = bind();
  EXPECT_EQ(r.status, 0) << r.err;
  // The mode is still 0640. A replacement created with default permissions under the umask of 022
  // would have 0644 instead.
  EXPECT_EQ(fs::status(at("MSSCCPRJ.SCC")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // The child inherits the umask, so a newly created file gets 0666 without 022, which is 0644.
  EXPECT_EQ(fs::status(at("new/MSSCCPRJ.SCC")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
}  // namespace corvane::e2e

namespace corvane::e2e {
namespace {

TEST_F(E2E, ADirectoryArgumentOutsideTheAnsiCodePageIsWalked) {
  // A CJK character, outside code page 1252 (Wine's under C.UTF-8): the
  // argument comes from the wide command line, so the directory is found
  // by its own name, not by a look-alike or "?".
  write("\xe4\xb8\xad/App.sln");
  // This name, unlike its parent's, does exist in code page 1252, so one run covers both a
  // character that can be converted for output and one that cannot.
  write("\xe4\xb8\xad/\xc3\xa9t\xc3\xa9/B.sln");
  write("plain/B.sln");
  Result r = bind({"plain", "\xe4\xb8\xad"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // A file or pipe gets the ANSI code page: "?" where it has no character.
  const std::string ete = target().windows() ? "\xe9t\xe9" : "\xc3\xa9t\xc3\xa9";
  const std::string cjk = target().windows() ? "?" : "\xe4\xb8\xad";
  EXPECT_EQ(r.out, native("In plain:\nCreating new binding file: ./MSSCCPRJ.SCC\nWriting binding for: ./B.sln\n"
                          "In " + cjk + ":\nCreating new binding file: ./MSSCCPRJ.SCC\nWriting binding for: ./App.sln\n"
                          "Creating new binding file: ./" + ete + "/MSSCCPRJ.SCC\nWriting binding for: ./" + ete +
                          "/B.sln\n"));
  // The files are looked up by their real names: the "?" may appear in the output but not on disk.
  EXPECT_EQ(read("\xe4\xb8\xad/MSSCCPRJ.SCC"), new_binding_file({"App.sln"}));
  EXPECT_EQ(read("\xe4\xb8\xad/\xc3\xa9t\xc3\xa9/MSSCCPRJ.SCC"), new_binding_file({"B.sln"}));
  EXPECT_EQ(read("plain/MSSCCPRJ.SCC"), new_binding_file({"B.sln"}));
}

}  // namespace
}  // namespace corvane::e2e

namespace corvane::e2e {
namespace {

// Within a directory, names are taken by their upper-cased form as NTFS
// lists them, ties by code point, whatever order the file system lists
// them in (ext4 by hash, tmpfs newest first, Wine sorted): the progress
// and the files' bytes are the same on every file system and both builds.
TEST_F(E2E, NamesAreTakenInOneOrderWhereverTheTreeLies) {
  // The files are created out of order, with upper-case and lower-case names mixed, so neither
  // creation order nor plain byte order gives the expected result.
  for (const char* f : {"Tools.vbp", "App.vbp", "core.vbp", "b/X.sln", "A/Y.sln", "c/Z.sln", "A.sln", "_.sln"})
    write(f);
  Result r = bind();
  EXPECT_EQ(r.status, 0) << r.err;
  // Compared in upper case, "core" falls between "App" and "Tools", where byte order would put it
  // last. "_" (0x5F) follows "A" (0x41) but would precede "a" (0x61), so lower-casing the names
  // would swap the two solutions. The subdirectories follow the same rule.
  EXPECT_EQ(r.out, native(join(created("", {"A.sln", "_.sln", "App.vbp", "core.vbp", "Tools.vbp"}) +
                               created("A", {"Y.sln"}) + created("b", {"X.sln"}) + created("c", {"Z.sln"}))));
  EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file({"A.sln", "_.sln", "App.vbp", "core.vbp", "Tools.vbp"}));
}

}  // namespace
}  // namespace corvane::e2e
