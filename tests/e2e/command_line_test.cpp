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
  // Text with the platform's line ends, its slashes as they stand.
  static std::string eol(const std::string& text) {
    if (!target().windows()) return text;
    std::string s;
    for (char c : text) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return s;
  }
};

constexpr const char* kPlaces[] = {"port", "user", "client"};

TEST_F(CommandLine, AWordSpelledAsAnOptionIsNoConnectionValue) {
  write("App.sln");
  Lines words = {"--help", "-q", "-n", "-x", "--bogus", "-", "-1666"};
  if (target().windows()) words.push_back("/?");
  // In the port's place such a word is read as an option, before the
  // values: "--help" there is the help, "-1666" an unknown option, which
  // is told how a port of that spelling is given.
  Result r = run(values_with(0, "-1666"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, eol("corvane: unknown option '-1666' (a port that begins with \"-\" follows \"--\": "
                       "corvane -- -1666 <user> <client>)\n") +
                       native(kUsage));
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
      // For "-q" as the user this gives port, "--", "-q", client. For the port it puts "--" first,
      // the same words as `before`.
      among.insert(among.begin() + static_cast<std::ptrdiff_t>(place), "--");
      for (const Lines& args : {before, among}) {
        Result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read("MSSCCPRJ.SCC"), std::string(kHeader) + section("App.sln", aux_of(v)));
        // Without the removal the second spelling would meet a file that already holds the
        // expected text, and would pass without writing it.
        fs::remove(at("MSSCCPRJ.SCC"));
      }
    }
  }
}

// A command line that cannot be run is refused with status 1 before
// anything is walked: the first line says why and what to do next, the
// usage text follows.
struct Refused {
  Lines args;
  std::string message;  // empty: the usage text alone
  bool windows_only = false;
};

TEST_F(CommandLine, RefusalsSayWhatWentWrongAndWhatToDoNext) {
  write("App.sln");
  write("d/B.sln");
  const std::string sep(1, target().sep());
  // A word among the directories that is spelled as an option.
  auto among_directories = [&](const std::string& word, const std::string& why) {
    return "'" + word + "' after the connection values is spelled as an option (" + why +
           "): options come first (a directory of that name is ." + sep + word + ", or follows \"--\")";
  };
  const std::string switch_words =
      " is a Windows switch, which corvane does not take: corvane's options are written -n, -q, -x EXT, ... (";
  const std::string before_values =
      "come before the connection values (\"--\" before the values lets a value that begins with \"/\" through)";
  const Refused cases[] = {
      // Too few connection values once options took words for their values.
      {{"-x", "1666", "ann", "ws"},
       "too few connection values: option '-x' took '1666' for its value, so 'ann' is the port and 'ws' the user, "
       "and the client is missing"},
      {{"-qx", "vcxproj", "-j", "2", "1666"},
       "too few connection values: option '-x' took 'vcxproj' for its value, option '-j' took '2' for its value, "
       "so '1666' is the port, and the user and the client are missing"},
      {{"--jobs", "2"},
       "too few connection values: option '--jobs' took '2' for its value, so the port, the user and the client "
       "are missing"},
      // No option took a word: the usage text alone, as for one or two words.
      {{"-q", "1666", "ann"}, ""},
      {{"-j2", "1666"}, ""},
      // An option's value is never a word spelled as an option.
      {{"-x", "-n", "1666", "ann", "ws"},
       "option '-x' is followed by '-n', which is spelled as an option, not a value (a value that begins with \"-\" "
       "is given attached: --extension=-n)"},
      {{"--jobs", "-q", "1666", "ann", "ws"},
       "option '--jobs' is followed by '-q', which is spelled as an option, not a value (a value that begins with "
       "\"-\" is given attached: --jobs=-q)"},
      {{"-x", "--", "1666", "ann", "ws"}, "option '-x' needs a value before \"--\""},
      // Unknown options, and the known ones they come close to.
      {{"--dryrun", "1666", "ann", "ws"}, "unknown option '--dryrun'; did you mean '--dry-run'?"},
      {{"--dry-rn", "1666", "ann", "ws"}, "unknown option '--dry-rn'; did you mean '--dry-run'?"},
      {{"--vers"}, "unknown option '--vers'; did you mean '--version'?"},
      {{"--quite", "1666", "ann", "ws"}, "unknown option '--quite'; did you mean '--quiet'?"},
      {{"--Check", "1666", "ann", "ws"}, "unknown option '--Check'; did you mean '--check'?"},
      {{"--un"}, "unknown option '--un'; did you mean '--unbind'?"},
      {{"-help"}, "unknown option '-help'; did you mean '--help'?"},
      {{"-N", "1666", "ann", "ws"}, "unknown option '-N'; did you mean '-n'?"},
      {{"-qN", "1666", "ann", "ws"}, "unknown option '-N' in '-qN'; did you mean '-n'?"},
      {{"-V"}, "unknown option '-V'; did you mean '--version'?"},
      {{"--bogus", "1666", "ann", "ws"}, "unknown option '--bogus'"},
      {{"--e", "1666", "ann", "ws"}, "unknown option '--e'"},
      // Every word that begins with "-" among the directories, known or not.
      {{"1666", "ann", "ws", ".", "--dry-rn"},
       among_directories("--dry-rn", "corvane has no option of that name; did you mean '--dry-run'?")},
      {{"1666", "ann", "ws", ".", "--dry-run=1"},
       among_directories("--dry-run=1", "option '--dry-run' takes no value")},
      {{"1666", "ann", "ws", "d", "--quiet=x"}, among_directories("--quiet=x", "option '--quiet' takes no value")},
      {{"1666", "ann", "ws", "d", "-nz"}, among_directories("-nz", "corvane has no option of that name")},
      {{"1666", "ann", "ws", ".", "-v"},
       among_directories("-v", "corvane has no option of that name; did you mean '--version'?")},
      {{"1666", "ann", "ws", ".", "-N"},
       among_directories("-N", "corvane has no option of that name; did you mean '-n'?")},
      {{"1666", "ann", "ws", "d", "-"}, among_directories("-", "corvane has no option of that name")},
      // Windows switches are neither values nor directories.
      {{"1666", "ann", "/q"},
       "'/q' in the place of the client" + switch_words + "for this one -q; see --help) and " + before_values, true},
      {{"/n", "1666", "ann", "ws"},
       "'/n' in the place of the port" + switch_words + "for this one -n; see --help) and " + before_values, true},
      {{"1666", "/Q", "ws"},
       "'/Q' in the place of the user" + switch_words + "for this one -q; see --help) and " + before_values, true},
      {{"1666", "ann", "ws", ".", "/n"},
       "'/n' after the connection values" + switch_words +
           "for this one -n; see --help) and come first (as a directory, write \\n, or .\\n for one below the "
           "current directory, or put it after \"--\")",
       true},
      {{"1666", "ann", "ws", "d", "/Check"},
       "'/Check' after the connection values" + switch_words +
           "for this one --check; see --help) and come first (as a directory, write \\Check, or .\\Check for one "
           "below the current directory, or put it after \"--\")",
       true},
      {{"1666", "ann", "ws", "/S"},
       "'/S' after the connection values" + switch_words +
           "see --help) and come first (as a directory, write \\S, or .\\S for one below the current directory, or "
           "put it after \"--\")",
       true},
  };
  for (const Refused& c : cases) {
    if (c.windows_only && !target().windows()) continue;
    SCOPED_TRACE(join(c.args));
    Result r = run(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, (c.message.empty() ? "" : eol("corvane: " + c.message + "\n")) + native(kUsage));
  }
  EXPECT_FALSE(exists("MSSCCPRJ.SCC"));
  EXPECT_FALSE(exists("d/MSSCCPRJ.SCC"));

  // The attached form gives a value that begins with "-".
  write("e/E.-n");
  Result r = run({"--extension=-n", kPort, kUser, kClient, arg("e")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("e/MSSCCPRJ.SCC"), new_binding_file({"E.-n"}));
}

TEST_F(CommandLine, WordsLikeWindowsSwitchesAreDirectoriesAndValuesWhereTheyCanBe) {
  write("q/Q.sln");
  if (!target().windows()) {
    // On POSIX "/q" is an absolute path, and a value like any other.
    Result r = run({kPort, kUser, "/q", arg("q")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read("q/MSSCCPRJ.SCC"), std::string(kHeader) + section("Q.sln", aux_of({kPort, kUser, "/q"})));
    return;
  }
  // A directory "q" is ".\q"; after "--" a switch's spelling is a value.
  Result r = run({kPort, kUser, kClient, ".\\q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("q/MSSCCPRJ.SCC"), new_binding_file({"Q.sln"}));
  r = run({"--", kPort, kUser, "/q", ".\\q"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("q/MSSCCPRJ.SCC"), std::string(kHeader) + section("Q.sln", aux_of({kPort, kUser, "/q"})));
}

TEST_F(CommandLine, ValuesThePlugInCouldNotReadBackAreRefused) {
  write("App.sln");
  struct Case {
    std::size_t at;
    std::string value;
    std::string shown_and_reason;  // empty: accepted
  };
  // A lone "#" inside a value is accepted, but not at the start of the port or the end of the
  // client, where it would touch a "#" of the format. The literal with \x1b is in two pieces
  // because a hex escape takes in the hex digits after it: "\x1b66" would be one escape.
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
      // The whole error text is compared: a refused value gets one line with its reason, a control
      // character shown as "?", and no usage text.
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
  EXPECT_EQ(r.out, native(join(Lines{"In --dry-run:"} + created("", {"D.sln"}) + Lines{"In -nq:"} +
                               created("", {"E.sln"}))));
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
  // Repeated -x options add up, and a dot before the extension is dropped: "vcxproj;fsproj" and
  // ".wixproj" together bind all three files.
  Result r = run({"-x", "vcxproj;fsproj", "-x", ".wixproj", kPort, kUser, kClient});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file({"A.vcxproj", "B.fsproj", "C.wixproj"}));
  // The separator at the end leaves an empty item after it, which is refused and not ignored.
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
  write("ro2/E.sln");  // read-only, and already current: no failure
  write("ro2/MSSCCPRJ.SCC", new_binding_file({"E.sln"}));
  fs::permissions(at("ro2/MSSCCPRJ.SCC"), fs::perms::owner_read);
  write("stale2/F.sln");
  write("stale2/MSSCCPRJ.SCC", std::string(kHeader));
  const Lines dirs = {"new", "stale", "cur", "ro", "missing", "ro2", "stale2"};
  // A progress line stands for every binding, current or not; a file
  // created or updated is named before its bindings, a file that is
  // refused (read-only) is not, so that those lines count what the
  // summary counts, in a run and in a dry run alike.
  const Lines lines = Lines{"In new:"} + created("", {"A.sln"}) +
                      Lines{"In stale:", "Updating binding file: ./MSSCCPRJ.SCC", "Writing binding for: ./B.sln",
                            "In cur:", "Writing binding for: ./C.sln", "In ro:", "Writing binding for: ./D.sln",
                            "In ro2:", "Writing binding for: ./E.sln", "In stale2:",
                            "Updating binding file: ./MSSCCPRJ.SCC", "Writing binding for: ./F.sln"};
  const std::string errors =
      native(std::string("corvane: ro/MSSCCPRJ.SCC: ") + kReadOnly + "\ncorvane: missing: no such directory\n");
  auto count = [](const std::string& out, const std::string& label) {
    std::size_t n = 0;
    for (std::size_t at = out.find(label); at != std::string::npos; at = out.find(label, at + 1)) ++n;
    return n;
  };
  Lines dry_args = {"-n", kPort, kUser, kClient};
  for (const std::string& d : dirs) dry_args.push_back(arg(d));
  Result r = run(dry_args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, would(native(join(lines))));
  EXPECT_EQ(r.summary, native("Summary: would create 1 binding file, would update 2, 2 already current; 2 errors\n"));
  EXPECT_EQ(count(r.out, "Would create new binding file: "), 1u);
  EXPECT_EQ(count(r.out, "Would update binding file: "), 2u);
  EXPECT_EQ(r.err, errors);

  r = bind(dirs);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, native(join(lines)));
  EXPECT_EQ(r.summary, native("Summary: 1 binding file created, 2 updated, 2 already current; 2 errors\n"));
  EXPECT_EQ(count(r.out, "Creating new binding file: "), 1u);
  EXPECT_EQ(count(r.out, "Updating binding file: "), 2u);
  EXPECT_EQ(r.err, errors);

  r = bind(dirs);
  EXPECT_EQ(count(r.out, "Updating binding file: ") + count(r.out, "Creating new binding file: "), 0u) << r.out;
  EXPECT_EQ(r.summary, native("Summary: 0 binding files created, 0 updated, 5 already current; 2 errors\n"));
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
  // The -x to use is the whole list: the one given, and the types found.
  EXPECT_EQ(r.summary, native("Summary: 0 binding files created, 1 updated, 0 already current; 0 errors\n"
                              "Not bound: 1 .fsproj (project types of newer Visual Studio versions; "
                              "to bind them too: -x vcxproj,fsproj)\n"));
  // Bound earlier with -x, a file is not unbound: only the type that no
  // run bound is left in the hint.
  r = bind();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.summary, native("Summary: 0 binding files created, 0 updated, 1 already current; 0 errors\n"
                              "Not bound: 1 .fsproj (project types of newer Visual Studio versions; "
                              "to bind them too: -x fsproj)\n"));
  r = run({"-x", "vcxproj,fsproj", kPort, kUser, kClient});
  EXPECT_EQ(r.summary, native("Summary: 1 binding file created, 0 updated, 1 already current; 0 errors\n"));
  // Bound by every type now: no hint, also in a directory that has no file
  // of the table's types beside them.
  r = bind();
  EXPECT_EQ(r.summary, native("Summary: 0 binding files created, 0 updated, 1 already current; 0 errors\n"));
  // A section of another provider's is no binding of this one's.
  write("other/o.vcxproj");
  write("other/MSSCCPRJ.SCC", std::string(kHeader) + section("o.vcxproj", "\"\\\\server\\vss\\\""));
  r = bind();
  EXPECT_EQ(r.summary, native("Summary: 0 binding files created, 0 updated, 1 already current; 0 errors\n"
                              "Not bound: 1 .vcxproj (project types of newer Visual Studio versions; "
                              "to bind them too: -x vcxproj)\n"));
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
  // Both old values, as the reader read them, so that the user can put them back.
  EXPECT_EQ(r.err, native(warning + "holds another provider's binding, SCC_Aux_Path=" + vss +
                          ", SCC_Project_Name=Core, which a run would replace by Tandrell's\n"));
  EXPECT_EQ(read("MSSCCPRJ.SCC"), before);
  // Warnings are no progress: quiet keeps them.
  r = run({"-q", kPort, kUser, kClient, "."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, native(warning + "held another provider's binding, SCC_Aux_Path=" + vss +
                          ", SCC_Project_Name=Core, now replaced by Tandrell's (an unbind will not bring it back)\n"));
  EXPECT_EQ(read_profile_value(read("MSSCCPRJ.SCC"), "Core.vcproj", "SCC_Aux_Path"), std::string_view(kAux));
  // Said once: the section is this provider's now.
  r = bind();
  EXPECT_EQ(r.err, "");
}

TEST_F(CommandLine, AFileIsNotADirectoryAndAPathThroughOneNamesNothingOnBothBuilds) {
  write("plain.txt");
  // The first path exists but is a file; the second has a file where a directory should be, so it
  // names nothing. Both are reported, so the first error does not end the run.
  Result r = bind({"plain.txt", "plain.txt/x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, native("corvane: plain.txt: not a directory\ncorvane: plain.txt/x: no such directory\n"));
}

TEST_F(CommandLine, AWildcardInADirectoryArgumentIsToldInCorvanesWords) {
  if (!target().windows()) GTEST_SKIP() << "a POSIX name may hold '*'; the shell expands wildcards";
  write("App/A.sln");
  // "A?p" would match App if it were expanded, and A.sln there would be bound, so the missing
  // binding file at the end shows that it was not.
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
  // The working directory is root_, not ws, so the "./" names in the output can only come from
  // walking the quoted argument, not from a default walk.
  Result r = run_process({target().wine, "cmd", "/c", host_path(at("ws/bind.bat"))}, root_, env_);
  EXPECT_EQ(r.status, 0) << r.err;
  // run_process gives the output whole, so the summary is expected as its last line here, where
  // run() hands it back apart in r.summary.
  EXPECT_EQ(r.out, native(join(created("", {"App.sln"}) +
                               Lines{"Summary: 1 binding file created, 0 updated, 0 already current; 0 errors"})));
  EXPECT_EQ(read("ws/MSSCCPRJ.SCC"), new_binding_file({"App.sln"}));
}

TEST_F(CommandLine, ABatchFilesOwnDirectoryBeforeOtherArgumentsIsToldToEndInADot) {
  if (!target().windows()) GTEST_SKIP() << "cmd.exe's \"%~dp0\"";
  write("ws/App.sln");
  write("ws/sub/B.sln");
  const std::string head = "@\"" + host_path(target().binary) + "\" " + kPort + " " + kUser + " " + kClient;
  // The escaped quote of "%~dp0" runs on into " sub": one argument.
  testing::write_file(at("ws/bind.bat"), head + " \"%~dp0\" sub\r\n");
  Result r = run_process({target().wine, "cmd", "/c", host_path(at("ws/bind.bat"))}, root_, env_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, eol("corvane: the directory argument '" + host_path(at("ws")) +
                       "\" sub' holds a double quote followed by a space: a batch file's \"%~dp0\" ends in a "
                       "backslash, which makes its closing quote part of the argument, and the arguments after it "
                       "ran into it; write \"%~dp0.\" instead\n"));
  EXPECT_FALSE(exists("ws/MSSCCPRJ.SCC"));
  // As told, from the batch file's own directory.
  testing::write_file(at("ws/bind.bat"), head + " \"%~dp0.\" sub\r\n");
  r = run_process({target().wine, "cmd", "/c", host_path(at("ws/bind.bat"))}, at("ws"), env_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("ws/MSSCCPRJ.SCC"), new_binding_file({"App.sln"}));
  EXPECT_EQ(read("ws/sub/MSSCCPRJ.SCC"), new_binding_file({"B.sln"}));
}

TEST_F(CommandLine, AClientNotFoundIsToldByTheFileLookedFor) {
  write("A.sln");
  // A wrapper script named like the client, on the search path.
  fs::create_directories(root_ / "bin");
  const std::string wrapper = target().windows() ? "q9.cmd" : "q9";
  testing::write_file(root_ / "bin" / wrapper, target().windows() ? "@echo off\r\n" : "#!/bin/sh\n");
  if (target().windows()) {
    env_["WINEPATH"] = host_path(root_ / "bin");
  } else {
    // Not executable: no program.
    fs::permissions(root_ / "bin" / wrapper, fs::perms::owner_read | fs::perms::owner_write);
    env_["PATH"] = host_path(root_ / "bin") + ":/usr/bin:/bin";
  }
  Result r = run({kPort, kUser, kClient, "//depot/A/..."});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, eol(target().windows()
                           ? "corvane: cannot run q9: q9.exe not found in corvane's directory or on PATH (the current "
                             "directory is never searched, and a q9.cmd or q9.bat is not run)\n"
                           : "corvane: cannot run q9: no executable file q9 in corvane's directory or on PATH (the "
                             "current directory is never searched)\n"));
}

}  // namespace
}  // namespace corvane::e2e
