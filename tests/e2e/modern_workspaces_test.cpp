// End-to-end scenarios of newer workspaces: project types added with -x.
#include <unistd.h>

#include <set>

#include "harness.hpp"

namespace corvane::e2e {
namespace {

// The progress lines of a directory whose binding file is created for
// `names`, with `rel` the directory below the walked root ("" for the root).
Lines created(const std::string& rel, const Lines& names) {
  const std::string dir = rel.empty() ? "." : "./" + rel;
  Lines lines = {"Creating new binding file: " + dir + "/MSSCCPRJ.SCC"};
  for (const std::string& n : names) lines.push_back("Writing binding for: " + dir + "/" + n);
  return lines;
}

Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ModernWorkspaces : public E2E {
 protected:
  // The names in directory `rel`, exactly as the file system holds them.
  std::set<std::string> entries(const std::string& rel) const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(at(rel))) names.insert(e.path().filename().string());
    return names;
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
  names = names + listing_order("", {"B.vcxproj", "G.VCXPROJ"}) + Lines{"C.fsproj", "F.vcxproj.user", "E.wixproj"};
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
  Lines names = listing_order("", {"A.sln", "b.SLN"}) + Lines{"H.Dsw"} + listing_order("", {"C.vcxproj", "D.VcxProj"}) +
                listing_order("", {"E.vcxproj.user", "F.user"}) + Lines{"G.fsproj"};
  EXPECT_EQ(r.out, native(join(created("", names))));
  EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file(names));

  // Given the longer one first, both are held: a file that ends in both is
  // bound where the first puts it.
  fs::remove(at("MSSCCPRJ.SCC"));
  r = run({"-x", "vcxproj.user,fsproj,user", kPort, kUser, kClient});
  EXPECT_EQ(r.status, 0) << r.err;
  names = listing_order("", {"A.sln", "b.SLN"}) + Lines{"H.Dsw", "E.vcxproj.user", "G.fsproj", "F.user"};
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
  const Snapshot before = snapshot();
  ::sleep(1);  // a rewrite would show in the modification time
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
       native("Out of date: ./MSSCCPRJ.SCC\nMissing binding file: ./MSSCCPRJ.SCC\n")},
      {{"-q", "--check", "-x", "fsproj", "-x", "vcxproj"},
       3,
       native("Out of date: ./MSSCCPRJ.SCC\nMissing binding file: ./MSSCCPRJ.SCC\n")},
      {{"-n", "-x", "vcxproj,fsproj"},
       0,
       native(join(Lines{"Writing binding for: ./A.sln", "Writing binding for: ./B.vcxproj"} +
                   created("", {"C.fsproj"})))},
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

}  // namespace
}  // namespace corvane::e2e
