// corvane.exe under the double-byte ANSI code pages of East Asian Windows
// (932, 936, 949, 950), which Wine takes from the locale of the process. In
// them the second byte of a character may be an ASCII letter, "\" (5C) or
// "]" (5D): names that differ only there are different names, and a path
// whose characters end in 5C has no separator there. Every binding file a
// scenario leaves is read back through the platform's reader under the
// same code page.
#include <iconv.h>
#include <locale.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <sstream>

#include "binding/patterns.hpp"
#include "binding/profile_edit.hpp"
#include "harness.hpp"
#include "platform/text.hpp"

namespace corvane::e2e {
namespace {

// One character: as the host (UTF-8) names it, as the code page spells it.
struct Spelled {
  std::string utf8;
  std::string ansi;
};

struct CodePageCase {
  std::string locale;     // the glibc locale that gives Wine this ANSI code page
  std::string code_page;  // also iconv's name, with "CP" before it
  platform::LeadBytes lead;
  Spelled upper, lower;   // one lead byte, second bytes "A" and "a"
  std::optional<Spelled> sep, sep2;  // second byte 5C ("\")
  std::optional<Spelled> bracket;    // second byte 5D ("]")
  std::string outside;    // a character the code page has not, UTF-8
};

const std::vector<CodePageCase>& code_pages() {
  static const std::vector<CodePageCase> cases = {
      {"ja_JP.UTF-8", "932", platform::LeadBytes().range(0x81, 0x9f).range(0xe0, 0xfc),
       {"\xe3\x82\xa2", "\x83" "A"}, {"\xe3\x83\x82", "\x83" "a"},                // ア ヂ
       Spelled{"\xe3\x82\xbd", "\x83\\"}, Spelled{"\xe8\xa1\xa8", "\x95\\"},       // ソ 表
       Spelled{"\xe3\x82\xbe", "\x83]"}, "\xed\x95\x9c"},                          // ゾ; 한
      {"zh_CN.UTF-8", "936", platform::LeadBytes().range(0x81, 0xfe),
       {"\xe7\x99\x86", "\xb0" "A"}, {"\xe7\x99\xae", "\xb0" "a"},                // 癆 癮
       Spelled{"\xe4\xb9\x97", "\x81\\"}, Spelled{"\xe4\xbf\x93", "\x82\\"},       // 乗 俓
       Spelled{"\xe4\xb9\x9a", "\x81]"}, "\xed\x95\x9c"},                          // 乚; 한
      // Korean has no second byte 5C or 5D.
      {"ko_KR.UTF-8", "949", platform::LeadBytes().range(0x81, 0xfe),
       {"\xec\xba\x9a", "\xb0" "A"}, {"\xec\xba\xbb", "\xb0" "a"},                // 캚 캻
       std::nullopt, std::nullopt, std::nullopt, "\xc3\xa9"},                      // é
      {"zh_TW.UTF-8", "950", platform::LeadBytes().range(0x81, 0xfe),
       {"\xe8\x9a\x8a", "\xb0" "A"}, {"\xe8\xbb\x92", "\xb0" "a"},                // 蚊 軒
       Spelled{"\xe5\x8a\x9f", "\xa5\\"}, Spelled{"\xe8\xa8\xb1", "\xb3\\"},       // 功 許
       Spelled{"\xef\xbc\x88", "\xa1]"}, "\xed\x95\x9c"},                          // （; 한
  };
  return cases;
}

bool locale_installed(const std::string& name) {
  locale_t l = ::newlocale(LC_ALL_MASK, name.c_str(), nullptr);
  if (l == nullptr) return false;
  ::freelocale(l);
  return true;
}

// `text` converted by iconv from `from` to `to`; nothing when a character
// has no spelling in `to`.
std::optional<std::string> convert(const std::string& text, const std::string& from, const std::string& to) {
  iconv_t cd = ::iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(text.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(text.data());
  std::size_t in_left = text.size();
  char* o = out.data();
  std::size_t out_left = out.size();
  const std::size_t rc = ::iconv(cd, &in, &in_left, &o, &out_left);
  ::iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1) || rc != 0) return std::nullopt;  // rc > 0: a stand-in was used
  out.resize(out.size() - out_left);
  return out;
}

std::string strip_quotes(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return std::string(v.substr(1, v.size() - 2));
  return std::string(v);
}

class CodePages : public E2E {
 protected:
  void SetUp() override {
    E2E::SetUp();
    if (HasFatalFailure()) return;
    if (!target().windows()) GTEST_SKIP() << "the ANSI code pages are Windows's: POSIX keeps names as UTF-8 bytes";
  }

  // Skips the test, saying why, when the locale is not installed (the test
  // command generates them); under CI that is a failure.
  bool have_locale(const CodePageCase& c) {
    if (locale_installed(c.locale)) return true;
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
      ADD_FAILURE() << c.locale << " is not installed: Wine would not use code page " << c.code_page;
    std::printf("skipped: code page %s, the locale %s is not installed\n", c.code_page.c_str(), c.locale.c_str());
    return false;
  }

  Result run_in(const CodePageCase& c, const std::vector<std::string>& args, const std::string& cwd = "") {
    env_["LC_ALL"] = c.locale;
    return run(args, cwd);
  }
  Result bind_in(const CodePageCase& c, const std::vector<std::string>& dirs, const std::string& cwd = "") {
    std::vector<std::string> args = {kPort, kUser, kClient};
    args.insert(args.end(), dirs.begin(), dirs.end());
    return run_in(c, args, cwd);
  }

  // Every binding file below `rel`, read back through GetPrivateProfileStringA
  // under the code page: every key that corvane's reader sees, and the
  // bindings of every project file beside it, must read the same. The file
  // is read from a copy under a plain name, so that a directory the code
  // page cannot spell is read too.
  void read_back(const CodePageCase& c, const std::string& rel) {
    const std::string cp = "CP" + c.code_page;
    int copies = 0;
    for (const auto& e : fs::recursive_directory_iterator(at(rel))) {
      if (!e.is_regular_file() || e.path().filename() != "MSSCCPRJ.SCC") continue;
      const std::string bytes = testing::read_file(e.path());
      std::vector<std::string> args;
      std::vector<std::string> expected;
      auto ask = [&](const std::string& ansi_section, const std::string& key) {
        const std::optional<std::string> section = convert(ansi_section, cp, "UTF-8");
        ASSERT_TRUE(section) << "a section name that is no text of code page " << c.code_page;
        const std::optional<std::string_view> v = read_profile_value(bytes, ansi_section, key, c.lead);
        args.push_back(*section);
        args.push_back(key);
        expected.push_back(v ? strip_quotes(*v) : "<missing>");
      };
      for (const ProfileEntry& p : read_profile(bytes, c.lead))
        if (!p.section.empty()) ask(std::string(p.section), std::string(p.key));
      for (const auto& f : fs::directory_iterator(e.path().parent_path())) {
        const std::string name = f.path().filename().string();
        if (match_project_pattern(name) < 0) continue;
        const std::optional<std::string> ansi = convert(name, "UTF-8", cp);
        if (!ansi) continue;  // no section can name it
        for (const char* key : {"SCC_Aux_Path", "SCC_Project_Name"}) ask(*ansi, key);
      }
      if (HasFatalFailure() || args.empty()) continue;
      const fs::path copy = root_ / ("readback" + std::to_string(copies++) + ".scc");
      fs::copy_file(e.path(), copy, fs::copy_options::overwrite_existing);
      std::vector<std::string> argv = {target().wine, target().profile_reader, host_path(copy)};
      argv.insert(argv.end(), args.begin(), args.end());
      Env env = env_;
      env["LC_ALL"] = c.locale;
      const Result r = run_process(argv, root_, env);
      ASSERT_EQ(r.status, 0) << r.err;
      std::istringstream lines(r.out);
      std::string line;
      const std::string shown = fs::relative(e.path(), tree_).string();
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_TRUE(std::getline(lines, line)) << shown << ": the reader answered " << i;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        EXPECT_EQ(line, expected[i]) << shown << " [" << args[2 * i] << "] " << args[2 * i + 1];
      }
    }
    EXPECT_GT(copies, 0) << "no binding file below " << rel;
  }

  std::string aux_of(const CodePageCase& c, const std::string& rel, const std::string& ansi_section) {
    const std::string bytes = read(rel);
    const std::optional<std::string_view> v = read_profile_value(bytes, ansi_section, "SCC_Aux_Path", c.lead);
    return v ? std::string(*v) : "<missing>";
  }
};

const std::string kOther = "\"MSSCCI:Other provider\"";

std::string other_section(const std::string& ansi_name) {
  return "[" + ansi_name + "]\r\nSCC_Aux_Path=" + kOther + "\r\nSCC_Project_Name=Other\r\n";
}

TEST_F(CodePages, NamesWhoseSecondBytesAreLettersAreTwoSections) {
  for (const CodePageCase& c : code_pages()) {
    SCOPED_TRACE("code page " + c.code_page);
    if (!have_locale(c)) continue;
    const std::string d = c.code_page + "/pair";
    write(d + "/" + c.upper.utf8 + ".vcproj");
    write(d + "/" + c.lower.utf8 + ".vcproj");
    Result r = bind_in(c, {arg(d)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string file = read(d + "/MSSCCPRJ.SCC");
    EXPECT_TRUE(file == new_binding_file({c.upper.ansi + ".vcproj", c.lower.ansi + ".vcproj"}) ||
                file == new_binding_file({c.lower.ansi + ".vcproj", c.upper.ansi + ".vcproj"}))
        << file;
    EXPECT_EQ(aux_of(c, d + "/MSSCCPRJ.SCC", c.upper.ansi + ".vcproj"), kAux);
    EXPECT_EQ(aux_of(c, d + "/MSSCCPRJ.SCC", c.lower.ansi + ".vcproj"), kAux);
    // A check finds them current, and a second run changes nothing.
    r = run_in(c, {"--check", kPort, kUser, kClient, arg(d)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    read_back(c, d);
  }
}

TEST_F(CodePages, AnotherProvidersSectionOfSuchANameIsKeptAndUnbindLeavesIt) {
  for (const CodePageCase& c : code_pages()) {
    SCOPED_TRACE("code page " + c.code_page);
    if (!have_locale(c)) continue;
    const std::string d = c.code_page + "/other";
    const std::string before = std::string(kHeader) + other_section(c.upper.ansi + ".sln");
    write(d + "/MSSCCPRJ.SCC", before);
    write(d + "/" + c.lower.utf8 + ".sln");
    Result r = bind_in(c, {arg(d)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read(d + "/MSSCCPRJ.SCC"), before + section(c.lower.ansi + ".sln"));
    read_back(c, d);
    r = run_in(c, {"--unbind", arg(d)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, native("Updating binding file: ./MSSCCPRJ.SCC\nRemoving binding for: ./" + c.lower.ansi + ".sln\n"));
    EXPECT_EQ(read(d + "/MSSCCPRJ.SCC"), before);
    EXPECT_EQ(aux_of(c, d + "/MSSCCPRJ.SCC", c.upper.ansi + ".sln"), kOther);
    read_back(c, d);
  }
}

TEST_F(CodePages, AHeaderWhoseSecondBracketIsASecondByteNamesItsFirstPart) {
  for (const CodePageCase& c : code_pages()) {
    SCOPED_TRACE("code page " + c.code_page);
    if (!c.bracket || !have_locale(c)) continue;
    const std::string d = c.code_page + "/header";
    // "[A.sln] " and a character whose second byte is "]": the reader's
    // name is "A.sln", the only "]" of its own.
    const std::string header = "[A.sln] " + c.bracket->ansi + "\r\n";
    write(d + "/MSSCCPRJ.SCC", std::string(kHeader) + header + "SCC_Aux_Path=old\r\n");
    write(d + "/A.sln");
    Result r = bind_in(c, {arg(d)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read(d + "/MSSCCPRJ.SCC"), std::string(kHeader) + header + "SCC_Aux_Path=" + kAux +
                                             "\r\nSCC_Project_Name=Tandrell Project\r\n");
    read_back(c, d);
  }
}

TEST_F(CodePages, SecondBytes5CAreNoSeparators) {
  for (const CodePageCase& c : code_pages()) {
    SCOPED_TRACE("code page " + c.code_page);
    if (!c.sep || !have_locale(c)) continue;
    const Spelled& s = *c.sep;
    const Spelled& t = *c.sep2;
    const std::string d = c.code_page + "/sep";
    write(d + "/" + s.utf8 + "/Q.sln");
    write(d + "/" + s.utf8 + "/" + t.utf8 + "/P.sln");
    write(d + "/" + s.utf8 + "/" + t.utf8 + "/" + s.utf8 + ".vcproj");
    const std::string below = "Writing binding for: ./Q.sln\nWriting binding for: ./" + t.ansi +
                              "/P.sln\nWriting binding for: ./" + t.ansi + "/" + s.ansi + ".vcproj\n";
    Result r = bind_in(c, {s.utf8}, d);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, native("Creating new binding file: ./MSSCCPRJ.SCC\nWriting binding for: ./Q.sln\n"
                            "Creating new binding file: ./" + t.ansi + "/MSSCCPRJ.SCC\nWriting binding for: ./" +
                            t.ansi + "/P.sln\nWriting binding for: ./" + t.ansi + "/" + s.ansi + ".vcproj\n"));
    // A trailing separator, or separator and "...", is taken off after the
    // character, not inside it.
    for (const std::string& a : {s.utf8 + "\\", s.utf8 + "\\...", ".\\" + s.utf8 + "\\"}) {
      SCOPED_TRACE(a);
      r = bind_in(c, {a}, d);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, native(below));
    }
    r = bind_in(c, {".\\" + s.utf8 + "\\" + t.utf8 + "\\"}, d);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, native("Writing binding for: ./P.sln\nWriting binding for: ./" + s.ansi + ".vcproj\n"));
    read_back(c, d);
  }
}

TEST_F(CodePages, WhereLinesEndingInSecondBytes5CAreWalkedThere) {
  if (target().fake_q9.empty()) GTEST_SKIP() << "no fake client for this build (--fake-q9=PATH)";
  const fs::path client = root_ / "client";
  fs::create_directories(client);
  fs::copy_file(target().fake_q9, client / "q9.exe");
  env_["WINEPATH"] = host_path(client);
  env_["FAKE_Q9_OUTPUT"] = host_path(root_ / "q9.out");
  for (const CodePageCase& c : code_pages()) {
    SCOPED_TRACE("code page " + c.code_page);
    if (!c.sep || !have_locale(c)) continue;
    const Spelled& s = *c.sep;
    const Spelled& t = *c.sep2;
    const std::string d = c.code_page + "/where";
    write(d + "/" + s.utf8 + "/Q.sln");
    write(d + "/" + s.utf8 + "/" + t.utf8 + "/P.sln");
    // The client prints in the ANSI code page; the local path holds a space
    // and ends in a character whose second byte is "\", then "\...".
    write(d + "/a b/" + t.utf8 + "/R.sln");
    const std::string local = host_path(at(d));
    testing::write_file(root_ / "q9.out",
                        "//depot/" + s.ansi + "/... //ws/" + s.ansi + "/... " + local + "\\" + s.ansi + "\\...\r\n" +
                            "//depot/x y/... //ws/x y/... " + local + "\\a b\\" + t.ansi + "\\\r\n");
    Result r = bind_in(c, {"//depot/..."});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // Each tree named as the client reported it, in the code page.
    EXPECT_EQ(r.out, "In " + local + "\\" + s.ansi + " (//depot/" + s.ansi + "/...):\r\n" +
                         native("Creating new binding file: ./MSSCCPRJ.SCC\nWriting binding for: ./Q.sln\n"
                                "Creating new binding file: ./" + t.ansi + "/MSSCCPRJ.SCC\nWriting binding for: ./" +
                                t.ansi + "/P.sln\n") +
                         "In " + local + "\\a b\\" + t.ansi + " (//depot/x y/...):\r\n" +
                         native("Creating new binding file: ./MSSCCPRJ.SCC\nWriting binding for: ./R.sln\n"));
    read_back(c, d);
  }
}

TEST_F(CodePages, AProjectNamedOutsideTheCodePageIsReportedAndADirectorySoNamedIsWalked) {
  for (const CodePageCase& c : code_pages()) {
    SCOPED_TRACE("code page " + c.code_page);
    if (!have_locale(c)) continue;
    const std::string d = c.code_page + "/outside";
    // A project file so named is an error: no section could name it. A
    // directory so named is walked, and shown as well as the output can.
    write(d + "/" + c.outside + ".sln");
    write(d + "/" + c.outside + "/P.sln");
    write(d + "/" + c.upper.utf8 + ".sln");
    Result r = bind_in(c, {arg(d)});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, native("corvane: " + d + "/?.sln: name cannot be represented in the ANSI code page\n"));
    EXPECT_EQ(r.out, native("Creating new binding file: ./MSSCCPRJ.SCC\nWriting binding for: ./" + c.upper.ansi +
                            ".sln\nCreating new binding file: ./?/MSSCCPRJ.SCC\nWriting binding for: ./?/P.sln\n"));
    EXPECT_EQ(read(d + "/" + c.outside + "/MSSCCPRJ.SCC"), new_binding_file({"P.sln"}));
    read_back(c, d);
  }
}

// The connection values are text of the binding file like the section
// names: in the ANSI code page (1252, and each double-byte one), and in
// UTF-8 after a UTF-8 byte-order mark. The platform's reader gives the
// plug-in the value as it was typed. A value that the code page cannot
// spell is refused before anything is walked, naming it.
TEST_F(CodePages, ConnectionValuesAreInTheFilesCodePage) {
  std::vector<CodePageCase> cases = {{"C.UTF-8", "1252", platform::no_lead_bytes,
                                      {"\xc3\xbc", "\xfc"}, {"\xc3\xa4", "\xe4"},  // ü ä
                                      std::nullopt, std::nullopt, std::nullopt, "\xce\xa9"}};  // Ω
  cases.insert(cases.end(), code_pages().begin(), code_pages().end());
  for (const CodePageCase& c : cases) {
    SCOPED_TRACE("code page " + c.code_page);
    if (!have_locale(c)) continue;
    // A user whose characters end in a second byte "A" and, where the code
    // page has one, "\\".
    const Spelled user{"j" + c.upper.utf8 + (c.sep ? c.sep->utf8 : "") + "rgen",
                       "j" + c.upper.ansi + (c.sep ? c.sep->ansi : "") + "rgen"};
    const Spelled client{c.lower.utf8 + "-ws", c.lower.ansi + "-ws"};
    const std::string d = c.code_page + "/values";
    write(d + "/App.sln");
    write(d + "/marked/App.sln");
    write(d + "/marked/MSSCCPRJ.SCC", "\xef\xbb\xbf" + std::string(kHeader));
    Result r = run_in(c, {"1666", user.utf8, client.utf8, arg(d)});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string ansi_aux = "\"Q9SCC#1666##" + user.ansi + "##" + client.ansi + "\"";
    EXPECT_EQ(read(d + "/MSSCCPRJ.SCC"), new_binding_file({"App.sln"}, ansi_aux));
    // After a UTF-8 mark the value is UTF-8, as the names are.
    EXPECT_EQ(read(d + "/marked/MSSCCPRJ.SCC"),
              "\xef\xbb\xbf" + std::string(kHeader) +
                  section("App.sln", "\"Q9SCC#1666##" + user.utf8 + "##" + client.utf8 + "\""));
    // The platform's reader reads the value the user typed.
    const fs::path copy = root_ / ("values" + c.code_page + ".scc");
    fs::copy_file(at(d + "/MSSCCPRJ.SCC"), copy);
    Env env = env_;
    env["LC_ALL"] = c.locale;
    const Result read = run_process({target().wine, target().profile_reader, host_path(copy), "App.sln", "SCC_Aux_Path"},
                                    root_, env);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(convert(read.out, "CP" + c.code_page, "UTF-8"),
              "Q9SCC#1666##" + user.utf8 + "##" + client.utf8 + "\n");
    // A check finds it current.
    r = run_in(c, {"--check", "1666", user.utf8, client.utf8, arg(d)});
    EXPECT_EQ(r.status, 0) << r.out << r.err;

    // Outside the code page: refused, and nothing is written, for each of
    // the three values.
    const std::string o = c.code_page + "/outside-values";
    write(o + "/App.sln");
    const std::string shown = "?";  // standard error is a pipe: the code page's "?"
    const std::string names[] = {"port", "user", "client"};
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(names[i]);
      std::vector<std::string> args = {"1666", "ann", "ws"};
      args[i] = c.outside + "mega";
      args.push_back(arg(o));
      r = run_in(c, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, native("corvane: the " + names[i] + " '" + shown +
                              "mega' cannot be represented in the ANSI code page: the Tandrell plug-in could not "
                              "read the binding back\n"));
      EXPECT_FALSE(exists(o + "/MSSCCPRJ.SCC"));
    }
  }
}

// POSIX writes the values as the bytes given, whatever they are.
TEST_F(E2E, ConnectionValuesAreTheBytesGivenOnPosix) {
  if (target().windows()) GTEST_SKIP() << "Windows writes them in the ANSI code page (CodePages)";
  write("App.sln");
  const Result r = run({"1666", "j\xc3\xbcrgen", "\xce\xa9mega", "."});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("MSSCCPRJ.SCC"), new_binding_file({"App.sln"}, "\"Q9SCC#1666##j\xc3\xbcrgen##\xce\xa9mega\""));
}

// A console gets the names as characters, whatever its code page: run on a
// pseudo-terminal (script(1)), Wine gives corvane.exe a console whose text
// reaches the terminal in UTF-8. The same names written to a pipe are "?"
// (code page 1252 has neither 中 nor 한).
TEST_F(E2E, AConsoleShowsNamesOutsideTheCodePages) {
  if (!target().windows()) GTEST_SKIP() << "POSIX writes the bytes of the names, console or not";
  if (::access("/usr/bin/script", X_OK) != 0) GTEST_SKIP() << "script(1) is not installed: no pseudo-terminal";
  write("\xe4\xb8\xad/A.sln");
  write("\xed\x95\x9c.sln");
  auto quoted = [](const std::string& s) { return "'" + s + "'"; };
  std::string command = quoted(target().wine) + " " + quoted(target().binary);
  if (!target().jobs.empty()) command += " -j" + target().jobs;
  command += " 1666 ann ws";
  Env env = env_;
  env["LC_ALL"] = "C.UTF-8";
  const Result r = run_process({"script", "-qec", command, "/dev/null"}, tree_, env);
  EXPECT_EQ(r.status, 2) << r.out;
  // Standard output and error both reach the terminal.
  EXPECT_NE(r.out.find("Creating new binding file: .\\\xe4\xb8\xad\\MSSCCPRJ.SCC"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Writing binding for: .\\\xe4\xb8\xad\\A.sln"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("corvane: .\\\xed\x95\x9c.sln: name cannot be represented in the ANSI code page"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(read("\xe4\xb8\xad/MSSCCPRJ.SCC"), new_binding_file({"A.sln"}));

  // Through a pipe: the ANSI code page, "?" for what it lacks.
  fs::remove(at("\xe4\xb8\xad/MSSCCPRJ.SCC"));
  const Result piped = bind();
  EXPECT_EQ(piped.status, 2);
  EXPECT_EQ(piped.out, native("Creating new binding file: ./?/MSSCCPRJ.SCC\nWriting binding for: ./?/A.sln\n"));
  EXPECT_EQ(piped.err, native("corvane: ./?.sln: name cannot be represented in the ANSI code page\n"));
}

// Line ends are no matter of code pages, but of the same files: an LF-only
// binding file (a repository that normalises line ends) stays LF through a
// bind and an unbind; one with mixed line ends gets CR LF on the lines
// corvane writes. Both builds, read back by the platform's reader on Windows.
TEST_F(E2E, AnLfOnlyBindingFileStaysLf) {
  const std::string other = "[Other.sln]\nSCC_Aux_Path=\"MSSCCI:Other\"\n";
  write("lf/MSSCCPRJ.SCC", "SCC = This is a source code control file\n\n" + other +
                               "[App.sln]\nSCC_Aux_Path=old\n");
  write("lf/App.sln");
  write("lf/Lib.vcproj");
  write("mixed/MSSCCPRJ.SCC", "SCC = This is a source code control file\r\n\r\n" + other +
                                  "[App.sln]\nSCC_Aux_Path=old\n");
  write("mixed/App.sln");
  Result r = bind({"lf", "mixed"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string aux = std::string("SCC_Aux_Path=") + kAux;
  EXPECT_EQ(read("lf/MSSCCPRJ.SCC"), "SCC = This is a source code control file\n\n" + other + "[App.sln]\n" + aux +
                                         "\nSCC_Project_Name=Tandrell Project\n[Lib.vcproj]\n" + aux +
                                         "\nSCC_Project_Name=Tandrell Project\n");
  EXPECT_EQ(read("mixed/MSSCCPRJ.SCC"), "SCC = This is a source code control file\r\n\r\n" + other +
                                            "[App.sln]\n" + aux + "\r\nSCC_Project_Name=Tandrell Project\r\n");
  if (target().windows()) check_with_platform_reader();
  r = run({"--unbind", arg("lf")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read("lf/MSSCCPRJ.SCC"), "SCC = This is a source code control file\n\n" + other);
}

}  // namespace
}  // namespace corvane::e2e
