// End-to-end scenarios of the command line as a user meets it: words that
// are no values, values the plug-in could not read back, bundled flags and
// "--", the summary at the end of a run, the warnings and the errors that
// say how to go on.
#include "binding/profile_edit.hpp"
#include "harness.hpp"

namespace corvane::e2e {
namespace {

class CommandLine : public E2E {
 protected:
  // The values of a run with `value` in the place `at` (0 port, 1 user,
  // 2 client) of the standard ones.
  static Lines values_with(std::size_t at, const std::string& value) {
    Lines v = {kPort, kUser, kClient};
    v[at] = value;
    return v;
  }
  static std::string aux_of(const Lines& v) { return "\"Q9SCC#" + v[0] + "##" + v[1] + "##" + v[2] + "\""; }
};

constexpr const char* kPlaces[] = {"port", "user", "client"};

TEST_F(CommandLine, AWordSpelledAsAnOptionIsNoConnectionValue) {
  write("App.sln");
  Lines words = {"--help", "-q", "-n", "-x", "--bogus", "-", "-1666"};
  if (target().windows()) words.push_back("/?");
  // In the port's place such a word is read as an option, before the
  // values: "--help" there is the help, "-1666" an unknown option.
  Result r = run(values_with(0, "-1666"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, native("corvane: unknown option '-1666'\n") + native(kUsage));
  for (std::size_t at = 1; at < 3; ++at) {
    for (const std::string& w : words) {
      SCOPED_TRACE(w + " as the " + kPlaces[at]);
      r = run(values_with(at, w));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, native("corvane: '") + w + native("' in the place of the " + std::string(kPlaces[at]) +
                              " is taken for an option: options come before the connection values "
                              "(\"--\" before the values lets a value that begins with \"-\" through)\n") +
                           native(kUsage));
    }
  }
  EXPECT_FALSE(exists("MSSCCPRJ.SCC"));
}

TEST_F(CommandLine, AfterDoubleDashEveryWordIsAValue) {
  write("App.sln");
  for (std::size_t place = 0; place < 3; ++place) {
    for (const std::string w : {"-q", "--help", "-x"}) {
      SCOPED_TRACE(w + " as the " + kPlaces[place]);
      const Lines v = values_with(place, w);
      // "--" before the values, and "--" among them before the word.
      Lines before = Lines{"--"} + v;
      Lines among = v;
      among.insert(among.begin() + static_cast<std::ptrdiff_t>(place), "--");
      for (const Lines& args : {before, among}) {
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read("MSSCCPRJ.SCC"), std::string(kHeader) + section("App.sln", aux_of(v)));
        fs::remove(at("MSSCCPRJ.SCC"));
      }
    }
  }
}

TEST_F(CommandLine, ValuesThePlugInCouldNotReadBackAreRefused) {
  write("App.sln");
  struct Case {
    std::size_t at;
    std::string value;
    std::string shown_and_reason;  // empty: accepted
  };
  const Case cases[] = {
      {0, "", "'' is empty"},
      {1, "", "'' is empty"},
      {2, "", "'' is empty"},
      {1, "an\tn", "'an?n' holds a control character"},
      {0, "16\x1b" "66", "'16?66' holds a control character"},
      {2, "w\"s", "'w\"s' holds a double quote, which would end the quoted value"},
      {1, "a##b", "'a##b' holds \"##\", which separates the port, the user and the client"},
      {0, "#1666", "'#1666' begins with \"#\", which would run into the \"##\" before it"},
      {2, "ws#", "'ws#' ends in \"#\", which would run into the \"##\" after it"},
      {0, "ssl:host#1", ""},
      {1, "a#b", ""},
      {2, "my ws", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value + " as the " + kPlaces[c.at]);
    const Lines v = values_with(c.at, c.value);
    Result r = run(v);
    if (c.shown_and_reason.empty()) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read("MSSCCPRJ.SCC"), std::string(kHeader) + section("App.sln", aux_of(v)));
      fs::remove(at("MSSCCPRJ.SCC"));
    } else {
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, native(std::string("corvane: the ") + kPlaces[c.at] + " " + c.shown_and_reason +
                              ": the Tandrell plug-in could not read the binding back\n"));
      EXPECT_FALSE(exists("MSSCCPRJ.SCC"));
    }
  }
}

TEST_F(CommandLine, ShortFlagsBundleAndDoubleDashEndsTheOptionsOfTheDirectories) {
  write("App.sln");
  write("B.vcxproj");
  for (const char* flags : {"-nq", "-qn"}) {
    Result r = run({flags, kPort, kUser, kClient});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.summary, "") << flags;
    EXPECT_FALSE(exists("MSSCCPRJ.SCC")) << flags;
  }
  // A flag and an option that takes a value, in one word or two.
  for (const Lines& opts : {Lines{"-qxvcxproj"}, Lines{"-qx", "vcxproj"}}) {
    Result r = run(opts + Lines{kPort, kUser, kClient});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file({"App.sln", "B.vcxproj"}));
    fs::remove(at("MSSCCPRJ.SCC"));
  }
  Result r = run({"-nz", kPort, kUser, kClient});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, native("corvane: unknown option '-z' in '-nz'\n") + native(kUsage));

  // After the connection values "--" makes the words that follow it
  // directories, however they are spelled.
  write("--dry-run/D.sln");
  write("-nq/E.sln");
  r = run({kPort, kUser, kClient, "--", "--dry-run", "-nq"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, native(join(created("", {"D.sln"}) + created("", {"E.sln"}))));
  EXPECT_EQ(read("--dry-run/MSSCCPRJ.SCC"), new_binding_file({"D.sln"}));
  EXPECT_FALSE(exists("MSSCCPRJ.SCC"));
}

// `text` with each run of blanks and line ends as one space: the words of
// a text that is wrapped to a width.
std::string words_of(const std::string& text) {
  std::string words;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!blank) words += c;
    else if (!words.empty() && words.back() != ' ') words += ' ';
  }
  return words;
}

TEST_F(CommandLine, HelpTellsTheDefaultJobsAsTheReadmeDoesAndSlashQuestionIsHelpOnWindows) {
  Result r = run({"--help"});
  EXPECT_EQ(r.status, 0);
  const std::string words = words_of(r.out);
  EXPECT_NE(words.find("at most 16,"), std::string::npos) << r.out;
  EXPECT_NE(words.find("up to 64 while the walk waits on its listings"), std::string::npos) << r.out;
  if (!target().windows()) return;
  Result slash = run({"/?"});
  EXPECT_EQ(slash.status, 0) << slash.err;
  EXPECT_EQ(slash.err, "");
  EXPECT_EQ(slash.out, r.out);
}

TEST_F(CommandLine, HelpFitsEightyColumns) {
  Result r = run({"--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Lines lines = lines_of(r.out);
  ASSERT_GT(lines.size(), 30u);
  for (const std::string& line : lines) {
    // Every line is at most 80 characters. The usage text at its head is
    // the program's fixed text, indented by tabs; every line of the help's
    // own holds none, and so shows in as many columns as it has characters.
    EXPECT_LE(line.size(), 80u) << line;
    if (line.find('\t') != std::string::npos) {
      EXPECT_NE(std::string(kUsage).find(line + "\n"), std::string::npos) << "a tab outside the usage text: " << line;
    }
  }
  // The options' help words are all there, wrapped.
  for (const char* words : {"walk, print and report as a run would, but create or change no file",
                            "print \"Missing binding file: <path>\" or \"Out of date: <path>\" for each binding file",
                            "no progress lines; error lines and --check lines still appear",
                            "a file left with nothing else is deleted"})
    EXPECT_NE(words_of(r.out).find(words), std::string::npos) << words;
}

TEST_F(CommandLine, SemicolonsSeparateExtensionsAsCommasDo) {
  write("A.vcxproj");
  write("B.fsproj");
  write("C.wixproj");
  Result r = run({"-x", "vcxproj;fsproj", "-x", ".wixproj", kPort, kUser, kClient});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file({"A.vcxproj", "B.fsproj", "C.wixproj"}));
  r = run({"-x", "vcxproj;", kPort, kUser, kClient});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, native("corvane: empty extension in 'vcxproj;'\n") + native(kUsage));
}

TEST_F(CommandLine, TheSummaryCountsCreatedUpdatedCurrentAndFailedBindingFiles) {
  write("new/A.sln");
  write("stale/B.sln");
  write("stale/MSSCCPRJ.SCC", std::string(kHeader) + section("B.sln", "\"Q9SCC#old##ann##ws\""));
  write("cur/C.sln");
  write("cur/MSSCCPRJ.SCC", new_binding_file({"C.sln"}));
  write("ro/D.sln");
  write("ro/MSSCCPRJ.SCC", std::string(kHeader));
  fs::permissions(at("ro/MSSCCPRJ.SCC"), fs::perms::owner_read);
  const Lines dirs = {"new", "stale", "cur", "ro", "missing"};
  Result r = bind(dirs);
  EXPECT_EQ(r.status, 2);
  // A progress line stands for every binding, current or not; the summary
  // tells what was written.
  EXPECT_EQ(r.out, native(join(created("", {"A.sln"}) + Lines{"Writing binding for: ./B.sln",
                                                               "Writing binding for: ./C.sln",
                                                               "Writing binding for: ./D.sln"})));
  EXPECT_EQ(r.summary, native("Summary: 1 binding file created, 1 updated, 1 already current; 2 errors\n"));
  EXPECT_EQ(r.err, native(std::string("corvane: ro/MSSCCPRJ.SCC: ") + kReadOnly + "\ncorvane: missing: no such directory\n"));

  r = bind(dirs);
  EXPECT_EQ(r.summary, native("Summary: 0 binding files created, 0 updated, 3 already current; 2 errors\n"));
  r = run({"-n", kPort, kUser, kClient, arg("new"), arg("cur")});
  EXPECT_EQ(r.summary, native("Summary: would create 0 binding files, would update 0, 2 already current; 0 errors\n"));
  // Quiet runs and checks print none.
  for (const char* opt : {"-q", "--check"}) {
    r = run({opt, kPort, kUser, kClient, arg("new")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.summary, "") << opt;
  }
}

TEST_F(CommandLine, TheSummaryNamesTheNewerProjectTypesLeftUnboundAndTheOptionThatBindsThem) {
  write("App.sln");
  write("x.vcxproj");
  write("y.VCXPROJ");
  write("sub/z.fsproj");
  write("sub/w.vcxproj.filters");
  Result r = bind();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.summary, native("Summary: 1 binding file created, 0 updated, 0 already current; 0 errors\n"
                              "Not bound: 2 .vcxproj, 1 .fsproj (project types of newer Visual Studio versions; "
                              "to bind them too: -x vcxproj,fsproj)\n"));
  r = run({"-x", "vcxproj", kPort, kUser, kClient});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.summary, native("Summary: 0 binding files created, 1 updated, 0 already current; 0 errors\n"
                              "Not bound: 1 .fsproj (project types of newer Visual Studio versions; "
                              "to bind them too: -x fsproj)\n"));
  r = run({"-x", "vcxproj,fsproj", kPort, kUser, kClient});
  EXPECT_EQ(r.summary, native("Summary: 1 binding file created, 0 updated, 1 already current; 0 errors\n"));
}

TEST_F(CommandLine, TakingOverAnotherProvidersBindingIsAWarning) {
  const std::string vss = "\"\\\\server\\vss\\\"";
  write("Core.vcproj");
  write("App.sln");
  write("MSSCCPRJ.SCC", std::string(kHeader) + section("Core.vcproj", vss, "Core") +
                            section("App.sln", "\"Q9SCC#old##ann##ws\""));
  const std::string before = read("MSSCCPRJ.SCC");
  const std::string warning = "corvane: warning: ./MSSCCPRJ.SCC: [Core.vcproj] ";
  Result r = run({"-n", kPort, kUser, kClient});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, native(warning + "holds another provider's binding, SCC_Aux_Path=" + vss +
                          ", which a run would replace by Tandrell's\n"));
  EXPECT_EQ(read("MSSCCPRJ.SCC"), before);
  // Warnings are no progress: quiet keeps them.
  r = run({"-q", kPort, kUser, kClient, "."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, native(warning + "held another provider's binding, SCC_Aux_Path=" + vss +
                          ", now replaced by Tandrell's (an unbind will not bring it back)\n"));
  EXPECT_EQ(read_profile_value(read("MSSCCPRJ.SCC"), "Core.vcproj", "SCC_Aux_Path"), std::string_view(kAux));
  // Said once: the section is this provider's now.
  r = bind();
  EXPECT_EQ(r.err, "");
}

TEST_F(CommandLine, AFileIsNotADirectoryAndAPathThroughOneNamesNothingOnBothBuilds) {
  write("plain.txt");
  Result r = bind({"plain.txt", "plain.txt/x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, native("corvane: plain.txt: not a directory\ncorvane: plain.txt/x: no such directory\n"));
}

TEST_F(CommandLine, AWildcardInADirectoryArgumentIsToldInCorvanesWords) {
  if (!target().windows()) GTEST_SKIP() << "a POSIX name may hold '*'; the shell expands wildcards";
  write("App/A.sln");
  Result r = bind({"App/*", "A?p"});
  EXPECT_EQ(r.status, 2);
  const std::string why = ": a directory argument holds a wildcard ('*' or '?'), which names no directory: corvane "
                          "walks each directory's whole tree, so name the directory itself\n";
  EXPECT_EQ(r.err, native("corvane: App/*" + why + "corvane: A?p" + why));
  EXPECT_FALSE(exists("App/MSSCCPRJ.SCC"));
}

TEST_F(CommandLine, ABatchFilesOwnDirectoryIsWalkedFromItsQuotedForm) {
  if (!target().windows()) GTEST_SKIP() << "cmd.exe's \"%~dp0\"";
  write("ws/App.sln");
  // "%~dp0" ends in a backslash: the C runtime reads its \" as a quote.
  testing::write_file(at("ws/bind.bat"), "@\"" + host_path(target().binary) + "\" " + kPort + " " + kUser + " " +
                                             kClient + " \"%~dp0\"\r\n");
  Result r = run_process({target().wine, "cmd", "/c", host_path(at("ws/bind.bat"))}, root_, env_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, native(join(created("", {"App.sln"}) +
                               Lines{"Summary: 1 binding file created, 0 updated, 0 already current; 0 errors"})));
  EXPECT_EQ(read("ws/MSSCCPRJ.SCC"), new_binding_file({"App.sln"}));
}

}  // namespace
}  // namespace corvane::e2e
