// End-to-end scenarios of newer workspaces: project types added with -x,
// bindings taken out again with --unbind, and binding files whose name is
// spelled in another letter case.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "harness.hpp"

namespace corvane::e2e {
namespace {

// The progress lines of an unbinding in the root of a walk: one for each
// section taken out and, when the file goes, one for the file `file`.
Lines removed(const Lines& sections, const std::string& file = "") {
  Lines lines;
  for (const std::string& s : sections) lines.push_back("Removing binding for: ./" + s);
  if (!file.empty()) lines.push_back("Removing binding file: ./" + file);
  return lines;
}

// A binding section of another provider.
std::string foreign(const std::string& name) {
  return "[" + name + "]\r\nSCC_Aux_Path=\"MSSCCI:Other Provider\"\r\nSCC_Project_Name=Other\r\n";
}

// A section of this provider written by an earlier run with other values.
std::string stale(const std::string& name) { return section(name, "\"Q9SCC#old:1666##bob##old-ws\""); }

class ModernWorkspaces : public E2E {
 protected:
  // The names in directory `rel`, exactly as the file system holds them.
  std::set<std::string> entries(const std::string& rel) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(at(rel))) names.insert(e.path().filename().string());
    return names;
  }

  Result unbind(const Lines& dirs, const Lines& options = {}) {
    Lines args = options;
    args.push_back("--unbind");
    for (const std::string& d : dirs) args.push_back(d.substr(0, 2) == "//" ? d : arg(d));
    return run(args);
  }

  // The fake client (tests/tools/fake_q9.cpp) first on the search path,
  // printing `where_output`; false when this build has none.
  bool client_prints(const std::string& where_output) {
    if (target().fake_q9.empty()) return false;
    const fs::path dir = root_ / "client";
    const std::string name = target().windows() ? "q9.exe" : "q9";
    fs::create_directories(dir);
    fs::copy_file(target().fake_q9, dir / name, fs::copy_options::overwrite_existing);
    fs::permissions(dir / name, fs::perms::all);
    if (target().windows()) {
      env_["WINEPATH"] = host_path(dir);
    } else {
      const char* path = std::getenv("PATH");
      env_["PATH"] = dir.string() + ":" + (path ? path : "/usr/bin:/bin");
    }
    env_["FAKE_Q9_LOG"] = host_path(root_ / "q9.log");
    env_["FAKE_Q9_OUTPUT"] = host_path(root_ / "q9.out");
    std::ofstream(root_ / "q9.out", std::ios::binary) << where_output;
    return true;
  }

  // A line of the client's where output that maps `rel` below //depot.
  std::string where_line(const std::string& rel) const {
    return "//depot/" + rel + "/... //ws/" + rel + "/... " + host_path(at(rel)) + target().sep() + "...\r\n";
  }

  std::string client_log() const {
    std::ifstream f(root_ / "q9.log", std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
};

// -x, --extension

TEST_F(ModernWorkspaces, AddedTypesAreBoundAfterTheTableInTheOrderGiven) {
  // Every spelling of the option; the order given is not alphabetical, and
  // the listing order of the files is not the order of their types.
  for (const char* f : {"B.vcxproj", "A.sln", "C.fsproj", "D.dsw", "E.wixproj", "F.vcxproj.user", "G.VCXPROJ",
                        "readme.txt", "vcxproj", "sub/S.FsProj"})
    write(f);
  Result r =
      run({"-x", "vcxproj", "--extension", ".FSPROJ", "-xvcxproj.user", "--extension=wixproj", kPort, kUser, kClient});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  Lines names = {"A.sln", "D.dsw"};
  names = names + name_order({"B.vcxproj", "G.VCXPROJ"}) + Lines{"C.fsproj", "F.vcxproj.user", "E.wixproj"};
  EXPECT_EQ(r.out, native(join(created("", names) + created("sub", {"S.FsProj"}))));
  EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file(names));
  EXPECT_EQ(read("sub/MSSCCPRJ.SCC"), new_binding_file({"S.FsProj"}));
}

TEST_F(ModernWorkspaces, ATypeAlreadyHeldAddsNothingAndNoFileIsBoundTwice) {
  // The table's own types, an extension repeated in other letter cases and
  // with its dot, and a longer one that an earlier one covers already: each
  // file once, where the first pattern that holds it puts it.
  for (const char* f : {"A.sln", "b.SLN", "C.vcxproj", "D.VcxProj", "E.vcxproj.user", "F.user", "G.fsproj", "H.Dsw"})
    write(f);
  Result r =
      run({"-x", "VCXPROJ,sln,.Sln,user", "-x", ".vcxproj,fsproj,Vcxproj.USER,DSW,.user", kPort, kUser, kClient});
  EXPECT_EQ(r.status, 0) << r.err;
  Lines names = name_order({"A.sln", "b.SLN"}) + Lines{"H.Dsw"} + name_order({"C.vcxproj", "D.VcxProj"}) +
                name_order({"E.vcxproj.user", "F.user"}) + Lines{"G.fsproj"};
  EXPECT_EQ(r.out, native(join(created("", names))));
  EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file(names));

  // Given the longer one first, both are held: a file that ends in both is
  // bound where the first puts it.
  fs::remove(at("MSSCCPRJ.SCC"));
  r = run({"-x", "vcxproj.user,fsproj,user", kPort, kUser, kClient});
  EXPECT_EQ(r.status, 0) << r.err;
  names = name_order({"A.sln", "b.SLN"}) + Lines{"H.Dsw", "E.vcxproj.user", "G.fsproj", "F.user"};
  EXPECT_EQ(r.out, native(join(created("", names))));
  EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file(names));
}

TEST_F(ModernWorkspaces, ARefusedExtensionIsAUsageErrorBeforeAnythingIsWalked) {
  write("App.sln");
  write("P.vcxproj");
  write("sub/Q.fsproj");
  const std::string longest(64, 'e');
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {{"-x", ""}, "empty extension in ''"},
      {{"--extension="}, "empty extension in ''"},
      {{"-x", "."}, "empty extension in '.'"},
      {{"-x", "vcxproj,"}, "empty extension in 'vcxproj,'"},
      {{"-x", ",vcxproj"}, "empty extension in ',vcxproj'"},
      {{"-x", "vcxproj,,fsproj"}, "empty extension in 'vcxproj,,fsproj'"},
      {{"-x", "vcxproj,.,fsproj"}, "empty extension in 'vcxproj,.,fsproj'"},
      {{"-x", "a/b"}, "extension holds a path separator: 'a/b'"},
      {{"-x", "vcxproj,..\\fsproj"}, "extension holds a path separator: '..\\fsproj'"},
      {{"-x", "/"}, "extension holds a path separator: '/'"},
      {{"-x", "*"}, "extension holds a wildcard: '*'"},
      {{"-x", ".*"}, "extension holds a wildcard: '.*'"},
      {{"--extension", "vcx?proj"}, "extension holds a wildcard: 'vcx?proj'"},
      {{"-x", "fs\tproj"}, "extension holds a control character"},
      {{"-x", "fsproj\x7f"}, "extension holds a control character"},
      {{"-x", "vcxproj,\x1b[2J"}, "extension holds a control character"},
      {{"-x", "sln\ncorvane: forged"}, "extension holds a control character"},
      {{"-x", longest + "e"}, "extension longer than 64 characters: '" + longest + "e'"},
      {{"-x", "." + longest + "e"}, "extension longer than 64 characters: '." + longest + "e'"},
      // A refused value after a good one, and a good one after it.
      {{"-x", "vcxproj", "-x", "fsproj,a*b", "-x", "wixproj"}, "extension holds a wildcard: 'a*b'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {kPort, kUser, kClient});
    const std::string shown = ::testing::PrintToString(c.options);
    Result r = run(args);
    EXPECT_EQ(r.status, 1) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_EQ(r.err, "corvane: " + c.message + native("\n") + native(kUsage)) << shown;
  }
  EXPECT_EQ(entries(""), (std::set<std::string>{"App.sln", "P.vcxproj", "sub"}));
  EXPECT_EQ(entries("sub"), std::set<std::string>{"Q.fsproj"});

  // At the limits: 64 characters, with or without the dot, and dots inside.
  write("L." + longest);
  write("K.vcxproj.user");
  Result r = run({"-x", longest, "-x", "." + longest, "-x", "vcxproj.user", kPort, kUser, kClient});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, native(join(created("", {"App.sln", "L." + longest, "K.vcxproj.user"}))));
}

TEST_F(ModernWorkspaces, AddedTypesCountInChecksDryRunsAndQuietRuns) {
  // Current for the table's types alone; the added ones are missing.
  write("cur/A.sln");
  write("cur/B.vcxproj");
  write("cur/MSSCCPRJ.SCC", new_binding_file({"A.sln"}));
  write("new/C.fsproj");
  const Lines dirs = {arg("cur"), arg("new")};
  auto with = [&](Lines options) {
    options.insert(options.end(), {kPort, kUser, kClient});
    return options + dirs;
  };
  age_tree();  // a rewrite shows in the modification time
  const Snapshot before = snapshot();
  Result r = run(with({"--check"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  struct Case {
    Lines options;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"--check", "-x", "vcxproj,fsproj"},
       3,
       native("Out of date: cur/MSSCCPRJ.SCC\nMissing binding file: new/MSSCCPRJ.SCC\n")},
      {{"-q", "--check", "-x", "fsproj", "-x", "vcxproj"},
       3,
       native("Out of date: cur/MSSCCPRJ.SCC\nMissing binding file: new/MSSCCPRJ.SCC\n")},
      {{"-n", "-x", "vcxproj,fsproj"},
       0,
       would(native(join(Lines{"In cur:", "Updating binding file: ./MSSCCPRJ.SCC", "Writing binding for: ./A.sln",
                               "Writing binding for: ./B.vcxproj", "In new:"} +
                         created("", {"C.fsproj"}))))},
  };
  for (const Case& c : cases) {
    r = run(with(c.options));
    EXPECT_EQ(r.status, c.status) << c.options[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.options[0];
    EXPECT_EQ(r.err, "") << c.options[0];
    EXPECT_EQ(snapshot().files, before.files) << c.options[0];
  }

  r = run(with({"--quiet", "--extension", "vcxproj,fsproj"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read("cur/MSSCCPRJ.SCC"), new_binding_file({"A.sln", "B.vcxproj"}));
  EXPECT_EQ(read("new/MSSCCPRJ.SCC"), new_binding_file({"C.fsproj"}));
  r = run(with({"--check", "-x", "vcxproj,fsproj"}));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

// --unbind

TEST_F(ModernWorkspaces, UnbindingTakesOutThisProvidersSectionsAndNothingElse) {
  // Sections of this provider in every form the reader sees as such, and
  // sections that only look like it; line ends of all kinds, and no line
  // end at the very end.
  const std::string kept_head = std::string(kHeader) + "; bindings of the tools\r\n";
  const std::string other = foreign("Other.sln");
  const std::string later =  // the reader sees the first value only
      "[Later.sln]\r\nSCC_Aux_Path=elsewhere\r\nSCC_Aux_Path=" + std::string(kAux) + "\r\n";
  const std::string no_value = "[NoValue.sln]\r\nSCC_Aux_Path\r\nSCC_Project_Name=Tandrell Project\r\n";
  const std::string inside = "[Inside.sln]\nSCC_Aux_Path=\"MSSCCI:Q9SCC#1666\"\n";
  const std::string half = "[Half.sln]\rSCC_Aux_Path=\"Q9SCC#1666##ann##ws\r";
  const std::string no_key = "[NoKey.sln]\r\nSCC_Project_Name=Tandrell Project\r\n\r\n";
  write("ws/MSSCCPRJ.SCC", kept_head + section("App.sln") + "\r\n" + other + later +
                               "[app.SLN]\n scc_aux_path = Q9SCC#1666##ann##ws\n; a comment of its own\n\n" + no_value +
                               "  [ Quoted.vcproj ]  \r\nSCC_Aux_Path='Q9SCC#1666'\r\n" + inside + half +
                               "[Lib.csproj]\r\n\r\nSCC_Project_Name=x\r\nSCC_Aux_Path=\"Q9SCC#\"\r\n" + no_key +
                               stale("App.sln") + "[Last.sln]\r\nSCC_Aux_Path=" + kAux);
  write("ws/App.sln");
  write("plain/App.sln");  // no binding file: none is made
  Result r = unbind({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, native(join({"Updating binding file: ./ws/MSSCCPRJ.SCC", "Removing binding for: ./ws/App.sln",
                                "Removing binding for: ./ws/app.SLN",
                                "Removing binding for: ./ws/Quoted.vcproj", "Removing binding for: ./ws/Lib.csproj",
                                "Removing binding for: ./ws/App.sln", "Removing binding for: ./ws/Last.sln"})));
  EXPECT_EQ(read("ws/MSSCCPRJ.SCC"), kept_head + other + later + no_value + inside + half + no_key);
  EXPECT_FALSE(exists("plain/MSSCCPRJ.SCC"));

  // Nothing of this provider's is left: nothing to print, nothing written.
  age_tree();  // a rewrite shows in the modification time
  const Snapshot before = snapshot();
  r = unbind({"ws", "plain"}, {"-x", "vcxproj"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(snapshot().files, before.files);
}

TEST_F(ModernWorkspaces, ABindingFileLeftWithOnlyItsHeaderIsDeleted) {
  struct Case {
    std::string dir;
    std::string content;
    Lines sections;                      // taken out, in text order
    std::optional<std::string> remains;  // nothing: the file is deleted
  };
  const std::string own = section("App.sln") + section("Lib.vcproj");
  const Case cases[] = {
      {"created", new_binding_file({"App.sln", "Lib.vcproj"}), {"App.sln", "Lib.vcproj"}, std::nullopt},
      {"spelled",
       "  scc=THIS IS A SOURCE CODE CONTROL FILE \t\n \t\n\r\n" + own + "\r\n\r\n",
       {"App.sln", "Lib.vcproj"},
       std::nullopt},
      {"headless", "\r\n" + stale("App.sln"), {"App.sln"}, std::nullopt},
      {"twice", std::string(kHeader) + section("App.sln") + stale("app.sln"), {"App.sln", "app.sln"}, std::nullopt},
      {"comment",
       std::string(kHeader) + "; keep me\r\n" + own,
       {"App.sln", "Lib.vcproj"},
       std::string(kHeader) + "; keep me\r\n"},
      {"foreign",
       std::string(kHeader) + section("App.sln") + foreign("B.sln"),
       {"App.sln"},
       std::string(kHeader) + foreign("B.sln")},
      {"other header",
       "SCC = This is another file\r\n" + own,
       {"App.sln", "Lib.vcproj"},
       std::string("SCC = This is another file\r\n")},
      {"key",
       std::string(kHeader) + "Keep=1\r\n" + own,
       {"App.sln", "Lib.vcproj"},
       std::string(kHeader) + "Keep=1\r\n"},
      {"header alone", std::string(kHeader), {}, std::string(kHeader)},
  };
  Lines dirs, expected;
  for (const Case& c : cases) {
    write(c.dir + "/MSSCCPRJ.SCC", c.content);
    write(c.dir + "/App.sln");
    dirs.push_back(c.dir);
    // A file that stays is named before its sections; each tree that
    // prints is named before its first line.
    if (c.sections.empty()) continue;
    expected.push_back("In " + c.dir + ":");
    if (c.remains) expected.push_back("Updating binding file: ./MSSCCPRJ.SCC");
    expected = expected + removed(c.sections, c.remains ? "" : "MSSCCPRJ.SCC");
  }
  Result r = unbind(dirs);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, native(join(expected)));
  for (const Case& c : cases) {
    if (c.remains) {
      EXPECT_EQ(read(c.dir + "/MSSCCPRJ.SCC"), *c.remains) << c.dir;
    } else {
      EXPECT_EQ(entries(c.dir), std::set<std::string>{"App.sln"}) << c.dir;
    }
  }
}

TEST_F(ModernWorkspaces, AReadOnlyBindingFileIsNeverUnbound) {
  write("edit/MSSCCPRJ.SCC", std::string(kHeader) + section("A.sln") + foreign("B.sln"));
  write("empty/MSSCCPRJ.SCC", new_binding_file({"A.sln"}));
  write("foreign/MSSCCPRJ.SCC", std::string(kHeader) + foreign("B.sln"));
  write("writable/MSSCCPRJ.SCC", new_binding_file({"A.sln"}));
  for (const char* f : {"edit/MSSCCPRJ.SCC", "empty/MSSCCPRJ.SCC", "foreign/MSSCCPRJ.SCC"})
    fs::permissions(at(f), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  age_tree();  // a rewrite shows in the modification time
  Snapshot before = snapshot();
  Result r = unbind({"edit", "empty", "foreign", "writable"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, native(std::string("corvane: edit/MSSCCPRJ.SCC: ") + kReadOnly + "\ncorvane: empty/MSSCCPRJ.SCC: " +
                          kReadOnly + "\n"));
  // The read-only file that would stay gets no line of its own.
  EXPECT_EQ(r.out, native(join(Lines{"In edit:"} + removed({"A.sln"}) + Lines{"In empty:"} +
                               removed({"A.sln"}, "MSSCCPRJ.SCC") + Lines{"In writable:"} +
                               removed({"A.sln"}, "MSSCCPRJ.SCC"))));
  Snapshot after = snapshot();
  for (const char* f : {"edit/MSSCCPRJ.SCC", "empty/MSSCCPRJ.SCC", "foreign/MSSCCPRJ.SCC"})
    EXPECT_EQ(after.files[f], before.files[f]) << f;
  EXPECT_FALSE(exists("writable/MSSCCPRJ.SCC"));

  // A read-only file with nothing of this provider's needs no change and is
  // no failure.
  r = unbind({"foreign"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(ModernWorkspaces, UnbindingDryRunsAndChecksChangeNothing) {
  write("a/A.sln");
  write("a/MSSCCPRJ.SCC", std::string(kHeader) + section("A.sln") + foreign("B.sln"));
  write("a/MSSCC~ZIK0HK", "partial");  // what a killed run leaves: a dry run or check keeps it
  write("b/MSSCCPRJ.SCC", new_binding_file({"B.sln"}));
  write("c/MSSCCPRJ.SCC", std::string(kHeader) + foreign("C.sln"));
  const Lines dirs = {"a", "b", "c"};
  age_tree();  // a rewrite shows in the modification time
  const Snapshot before = snapshot();
  struct Case {
    Lines options;
    int status;
    std::string out;
  };
  const std::string still_bound = native("Still bound: a/MSSCCPRJ.SCC\nStill bound: b/MSSCCPRJ.SCC\n");
  const std::string would_unbind = would(native(join(Lines{"In a:", "Updating binding file: ./MSSCCPRJ.SCC"} +
                                                     removed({"A.sln"}) + Lines{"In b:"} +
                                                     removed({"B.sln"}, "MSSCCPRJ.SCC"))));
  const Case cases[] = {
      {{"-n"}, 0, would_unbind},
      {{"--dry-run", "-x", "vcxproj"}, 0, would_unbind},
      {{"-q", "-n"}, 0, ""},
      {{"--check"}, 3, still_bound},
      {{"--check", "-n"}, 3, still_bound},
      {{"-q", "--check"}, 3, still_bound},
  };
  for (const Case& c : cases) {
    Result r = unbind(dirs, c.options);
    EXPECT_EQ(r.status, c.status) << c.options[0] << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.options[0];
    EXPECT_EQ(r.err, "") << c.options[0];
    EXPECT_EQ(snapshot().files, before.files) << c.options[0];
  }

  Result r = unbind(dirs, {"-q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read("a/MSSCCPRJ.SCC"), std::string(kHeader) + foreign("B.sln"));
  EXPECT_EQ(entries("a"), (std::set<std::string>{"A.sln", "MSSCCPRJ.SCC"}));
  EXPECT_FALSE(exists("b/MSSCCPRJ.SCC"));
  EXPECT_EQ(read("c/MSSCCPRJ.SCC"), std::string(kHeader) + foreign("C.sln"));
  r = unbind(dirs, {"--check"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(ModernWorkspaces, UnbindingARepositoryPathUnbindsTheTreeTheClientNames) {
  write("d/MSSCCPRJ.SCC", std::string(kHeader) + section("D.sln") + foreign("E.sln"));
  write("r/R.sln");
  write("r/MSSCCPRJ.SCC", new_binding_file({"R.sln"}));
  write("r/sub/MSSCCPRJ.SCC", std::string(kHeader) + stale("S.csproj"));
  write("other/MSSCCPRJ.SCC", new_binding_file({"O.sln"}));  // named by no argument
  if (!client_prints(where_line("r"))) GTEST_SKIP() << "no fake client for this build (--fake-q9=PATH)";
  Result r = unbind({"//depot/r/...", "d"}, {"--check"});
  EXPECT_EQ(r.status, 3) << r.err;
  const std::string r_dir = host_path(at("r"));
  EXPECT_EQ(r.out, native("Still bound: d/MSSCCPRJ.SCC\n") + "Still bound: " + r_dir + native("/MSSCCPRJ.SCC\n") +
                       "Still bound: " + r_dir + native("/sub/MSSCCPRJ.SCC\n"));

  r = unbind({"//depot/r/...", "d"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The directory arguments first, then the client's.
  EXPECT_EQ(r.out, native(join(Lines{"In d:", "Updating binding file: ./MSSCCPRJ.SCC"} + removed({"D.sln"}))) + "In " +
                       r_dir + " (//depot/r/...):" + native("\n") +
                       native(join(removed({"R.sln"}, "MSSCCPRJ.SCC") +
                                   Lines{"Removing binding for: ./sub/S.csproj", "Removing binding file: ./sub/MSSCCPRJ.SCC"})));
  EXPECT_EQ(read("d/MSSCCPRJ.SCC"), std::string(kHeader) + foreign("E.sln"));
  EXPECT_FALSE(exists("r/MSSCCPRJ.SCC"));
  EXPECT_FALSE(exists("r/sub/MSSCCPRJ.SCC"));
  EXPECT_EQ(read("other/MSSCCPRJ.SCC"), new_binding_file({"O.sln"}));
  std::string one_run = "run\narg where\narg //depot/r/...\n";
  if (target().windows()) one_run += "cmdline q9 where  //depot/r/...\n";
  EXPECT_EQ(client_log(), one_run + one_run);
}

// The binding file's own spelling

TEST_F(ModernWorkspaces, AnExistingBindingFileKeepsItsSpellingOnWindowsOnly) {
  // On Windows the binding file is found in any letter case and keeps its
  // name; on POSIX only MSSCCPRJ.SCC is one, and the others are left alone.
  const std::string lower_before = std::string(kHeader) + foreign("Other.sln");
  const std::string mixed_before = std::string(kHeader) + stale("App.sln");
  write("lower/App.sln");
  write("lower/mssccprj.scc", lower_before);
  write("mixed/App.sln");
  write("mixed/MsSccPrj.Scc", mixed_before);
  const bool windows = target().windows();
  age_tree();  // a rewrite shows in the modification time
  const Snapshot before = snapshot();

  Result r = run({"--check", kPort, kUser, kClient, arg("lower"), arg("mixed")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, windows ? native("Out of date: lower/mssccprj.scc\nOut of date: mixed/MsSccPrj.Scc\n")
                           : "Missing binding file: lower/MSSCCPRJ.SCC\nMissing binding file: mixed/MSSCCPRJ.SCC\n");

  r = bind({"lower", "mixed"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (windows) {
    EXPECT_EQ(r.out, native(join({"In lower:", "Updating binding file: ./mssccprj.scc", "Writing binding for: ./App.sln",
                                  "In mixed:", "Updating binding file: ./MsSccPrj.Scc", "Writing binding for: ./App.sln"})));
    EXPECT_EQ(entries("lower"), (std::set<std::string>{"App.sln", "mssccprj.scc"}));
    EXPECT_EQ(entries("mixed"), (std::set<std::string>{"App.sln", "MsSccPrj.Scc"}));
    EXPECT_EQ(read("lower/mssccprj.scc"), lower_before + section("App.sln"));
    EXPECT_EQ(read("mixed/MsSccPrj.Scc"), new_binding_file({"App.sln"}));
  } else {
    EXPECT_EQ(r.out, join(Lines{"In lower:"} + created("", {"App.sln"}) + Lines{"In mixed:"} + created("", {"App.sln"})));
    EXPECT_EQ(entries("lower"), (std::set<std::string>{"App.sln", "MSSCCPRJ.SCC", "mssccprj.scc"}));
    EXPECT_EQ(read("lower/MSSCCPRJ.SCC"), new_binding_file({"App.sln"}));
    EXPECT_EQ(read("mixed/MSSCCPRJ.SCC"), new_binding_file({"App.sln"}));
  }

  r = unbind({"lower", "mixed"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  if (windows) {
    EXPECT_EQ(r.out, native(join(Lines{"In lower:", "Updating binding file: ./mssccprj.scc"} + removed({"App.sln"}) +
                                 Lines{"In mixed:"} + removed({"App.sln"}, "MsSccPrj.Scc"))));
    EXPECT_EQ(read("lower/mssccprj.scc"), lower_before);
    EXPECT_EQ(entries("mixed"), std::set<std::string>{"App.sln"});
  } else {
    EXPECT_EQ(r.out, join(Lines{"In lower:"} + removed({"App.sln"}, "MSSCCPRJ.SCC") + Lines{"In mixed:"} +
                          removed({"App.sln"}, "MSSCCPRJ.SCC")));
    Snapshot after = snapshot();
    EXPECT_EQ(after.files, before.files);
  }
}

}  // namespace
}  // namespace corvane::e2e
