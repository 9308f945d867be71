// The Windows FileSystem against real files: run on Windows, or under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "binding/patterns.hpp"
#include "platform/fs.hpp"

namespace corvane::platform {
namespace {

// Twelve characters long, which the test of the temporary name relies on: that name must have the
// same length.
constexpr std::string_view binding_name = "MSSCCPRJ.SCC";

std::wstring widen(std::string_view s) {
  // The extra character keeps the buffer from being empty. The length is passed explicitly, so no
  // closing null is counted in n. For an empty string the call returns 0, and the resize then
  // gives an empty result.
  std::wstring w(s.size() * 2 + 1, L'\0');
  int n = ::MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(),
                                static_cast<int>(w.size()));
  w.resize(static_cast<std::size_t>(n));
  return w;
}

std::string narrow(std::wstring_view w) {
  // Four bytes for each UTF-16 unit leave room for multibyte code pages. With no flags set, a
  // character outside the code page is replaced silently, so a caller that needs the exact name
  // has to convert it back and compare, as SetUp does.
  std::string s(w.size() * 4 + 1, '\0');
  int n = ::WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(),
                                static_cast<int>(s.size()), nullptr, nullptr);
  s.resize(static_cast<std::size_t>(n));
  return s;
}

const char* kind_name(EntryKind k) {
  switch (k) {
    case EntryKind::file: return "file";
    case EntryKind::directory: return "directory";
    case EntryKind::link: return "link";
  }
  return "?";
}

// Removes a tree that a test made: read-only attributes are cleared on the
// way, and links are removed without entering them.
void remove_tree(const std::wstring& dir) {
  WIN32_FIND_DATAW fd;
  HANDLE h = ::FindFirstFileW((dir + L"\\*").c_str(), &fd);
  // A directory that does not exist gives no handle, and the calls after the loop then simply
  // fail. SetUp can therefore call this before anything was made.
  if (h != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = fd.cFileName;
      // Entering "." would recurse without end, and ".." would climb out of the test's directory.
      if (name == L"." || name == L"..") continue;
      std::wstring p = dir + L"\\" + name;
      ::SetFileAttributesW(p.c_str(), FILE_ATTRIBUTE_NORMAL);
      // This bit is tested before the directory bit because a directory link carries both. Taken
      // as a plain directory, it would be entered and the files of its target deleted.
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // RemoveDirectoryW fails on a link to a file, and DeleteFileW then removes that one.
        if (!::RemoveDirectoryW(p.c_str())) ::DeleteFileW(p.c_str());
      } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        remove_tree(p);
      } else {
        ::DeleteFileW(p.c_str());
      }
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
  }
  ::SetFileAttributesW(dir.c_str(), FILE_ATTRIBUTE_NORMAL);
  ::RemoveDirectoryW(dir.c_str());
}

// Each test works in a directory of its own under the temporary directory.
class WindowsFileSystem : public ::testing::Test {
 protected:
  // A fatal failure in here keeps the test body from running, so the tests can take both forms of
  // the directory name as valid.
  void SetUp() override {
    wchar_t base[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
    ASSERT_GT(n, 0u);
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    // GetTempPathW returns a path that ends in a backslash, so no separator is added. The process
    // id and the test's name keep runs at the same time out of each other's directory.
    wdir_ = std::wstring(base, n) + L"corvane-fs-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            widen(t->name());
    // Process ids are used again, so an earlier run that was cut short may have left a directory
    // of this very name.
    remove_tree(wdir_);
    ASSERT_TRUE(::CreateDirectoryW(wdir_.c_str(), nullptr)) << ::GetLastError();
    dir_ = narrow(wdir_);
    // The FileSystem under test is given dir_, while the helpers work through wdir_. Unless the
    // name survives the conversion both ways, the two would name different directories.
    ASSERT_EQ(widen(dir_), wdir_) << "the temporary directory must have an ANSI name";
  }
  void TearDown() override { remove_tree(wdir_); }

  std::string path(std::string_view name) const { return dir_ + "\\" + std::string(name); }
  std::wstring wpath(std::wstring_view name) const { return wdir_ + L"\\" + std::wstring(name); }

  // A file that already exists is emptied first, so a test may call this again for the same name.
  // The attributes come last, after the content is written and the handle closed, because a
  // read-only file could not be opened for writing.
  void make_file(std::wstring_view name, std::string_view content = {}, DWORD attrs = 0) {
    HANDLE h = ::CreateFileW(wpath(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << ::GetLastError();
    DWORD written = 0;
    // With empty content WriteFile is not called and written stays 0, which still equals the size
    // checked below.
    BOOL ok = content.empty() || ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
    ::CloseHandle(h);
    ASSERT_TRUE(ok && written == content.size());
    if (attrs != 0) {
      ASSERT_TRUE(::SetFileAttributesW(wpath(name).c_str(), attrs));
    }
  }

  void make_dir(std::wstring_view name, DWORD attrs = 0) {
    ASSERT_TRUE(::CreateDirectoryW(wpath(name).c_str(), nullptr)) << ::GetLastError();
    if (attrs != 0) {
      ASSERT_TRUE(::SetFileAttributesW(wpath(name).c_str(), attrs));
    }
  }

  // The bytes of a file, or "<none>" when it cannot be opened.
  std::string contents(std::wstring_view name) const {
    HANDLE h = ::CreateFileW(wpath(name).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                             nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<none>";
    std::string s;
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) s.append(buf, n);
    ::CloseHandle(h);
    return s;
  }

  // For a missing file this is INVALID_FILE_ATTRIBUTES, which has every bit set. A test that
  // expects a bit to be set must therefore also check that the file is there, for instance through
  // contents().
  DWORD attributes(std::wstring_view name) const { return ::GetFileAttributesW(wpath(name).c_str()); }

  // The names in the test's directory, as the system lists them.
  std::set<std::wstring> entries() const {
    // Tests compare the whole set, so a temporary file left under an unexpected name fails them
    // too.
    std::set<std::wstring> names;
    WIN32_FIND_DATAW fd;
    HANDLE h = ::FindFirstFileW((wdir_ + L"\\*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      std::wstring n = fd.cFileName;
      if (n != L"." && n != L"..") names.insert(n);
    } while (::FindNextFileW(h, &fd));
    ::FindClose(h);
    return names;
  }

  std::wstring wdir_;
  std::string dir_;
};

// Wine's own path of the host for a Windows path, or "" outside Wine.
std::string host_path(const std::wstring& path) {
  using to_unix_fn = char*(CDECL*)(LPCWSTR);
  // Wine's kernel32 exports this function and the one of Windows does not, so a null pointer here
  // is how the code tells the two apart.
  auto to_unix = reinterpret_cast<to_unix_fn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (!to_unix) return {};
  char* p = to_unix(path.c_str());
  if (!p) return {};
  // The text is copied before its buffer goes back to the process heap, from which Wine allocated
  // it.
  std::string s = p;
  ::HeapFree(::GetProcessHeap(), 0, p);
  return s;
}

// Starts a program of the host under Wine, which starts those as well as
// Windows programs, and waits up to ten seconds for `done` to hold: Wine
// gives no handle to wait on for a host process.
template <typename Done>
bool run_host(const wchar_t* program, std::wstring command_line, Done done) {
  // The command line is taken by value because CreateProcessW may write into the buffer it is
  // given.
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(program, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return false;
  if (pi.hThread) ::CloseHandle(pi.hThread);
  if (pi.hProcess) ::CloseHandle(pi.hProcess);
  // A thousand rounds of 10 ms make the ten seconds. The condition is tested before the first
  // sleep, so an effect that is already there costs no wait. The result tells whether the effect
  // was seen, not how the program ended.
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    ::Sleep(10);
  }
  return false;
}

std::wstring quoted(const std::string& s) { return L"\"" + widen(s) + L"\""; }

// A directory link `link` to the directory `target`: a symbolic link where
// the system lets this process make one; under Wine, whose
// CreateSymbolicLinkW makes nothing, a symbolic link of the host, which Wine
// lists as a directory reparse point. `host_made` tells which.
bool make_directory_link(const std::wstring& link, const std::wstring& target, bool& host_made) {
  host_made = false;
  constexpr DWORD allow_unprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  // A system that does not know the unprivileged flag rejects the call, so the second round tries
  // without it.
  for (DWORD flags : {SYMBOLIC_LINK_FLAG_DIRECTORY | allow_unprivileged, DWORD{SYMBOLIC_LINK_FLAG_DIRECTORY}}) {
    // The return value is not enough, since a call may report success and make nothing. The link
    // has to be there before it counts as made.
    if (::CreateSymbolicLinkW(link.c_str(), target.c_str(), flags) &&
        ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES)
      return true;
  }
  // Outside Wine both paths are empty, so a Windows system that refuses the link ends here with
  // false, and the test that asked for it is skipped.
  const std::string unix_link = host_path(link), unix_target = host_path(target);
  if (unix_link.empty() || unix_target.empty()) return false;
  host_made = run_host(L"Z:\\bin\\ln", L"/bin/ln -s " + quoted(unix_target) + L" " + quoted(unix_link),
                       [&] { return ::GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES; });
  return host_made;
}

// Removes a link that make_directory_link made, never what it points at
// (Wine's RemoveDirectoryW on a host link removes the directory it names).
void remove_directory_link(const std::wstring& link, bool host_made) {
  if (host_made)
    run_host(L"Z:\\bin\\rm", L"/bin/rm -f " + quoted(host_path(link)),
             [&] { return ::GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
  else ::RemoveDirectoryW(link.c_str());
}

struct Found {
  EntryKind kind;
  bool unrepresentable;
  int times;
};

// Name -> how the listing reported it, and how often.
std::vector<std::pair<std::string, Found>> by_name(const Listing& l) {
  std::vector<std::pair<std::string, Found>> out;
  for (const DirEntry& e : l.entries) {
    std::string name(l.name(e));
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
    if (it != out.end()) ++it->second.times;
    else out.push_back({name, Found{e.kind, e.unrepresentable, 1}});
  }
  return out;
}

// The pointer leads into v, so it holds only while that vector lives and is not changed.
const Found* find(const std::vector<std::pair<std::string, Found>>& v, std::string_view name) {
  for (const auto& [n, f] : v)
    if (n == name) return &f;
  return nullptr;
}

// Reasons are the system's messages without their closing ".\r\n".
void expect_clean_reason(const Status& s) {
  // The assertion has to be fatal: back() on an empty string is undefined.
  ASSERT_FALSE(s.reason.empty());
  const char last = s.reason.back();
  EXPECT_TRUE(last != '.' && last != '\r' && last != '\n' && last != ' ') << s.reason;
}

TEST_F(WindowsFileSystem, ListsEachEntryOnceWithItsKind) {
  struct Case {
    const wchar_t* name;
    bool directory;
    DWORD attrs;  // set after creation
    EntryKind kind;
  };
  // The directory Tools.sln has a name that ends like a project file's, so a kind guessed from the
  // name instead of the attributes fails on it.
  const Case cases[] = {
      {L"a.txt", false, 0, EntryKind::file},
      {L"h.sln", false, FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM, EntryKind::file},
      {L"ro.vcproj", false, FILE_ATTRIBUTE_READONLY, EntryKind::file},
      {L"sub", true, 0, EntryKind::directory},
      {L"Tools.sln", true, 0, EntryKind::directory},
      {L".git", true, 0, EntryKind::directory},
      // The directory bit among others: a test of the bit, not of equality.
      {L"hidden", true, FILE_ATTRIBUTE_HIDDEN, EntryKind::directory},
  };
  for (const Case& c : cases) {
    if (c.directory) make_dir(c.name, c.attrs);
    else make_file(c.name, "x", c.attrs);
  }
  // Makes sure that the row "hidden" tests something. If the file system dropped the hidden bit,
  // the attributes would equal FILE_ATTRIBUTE_DIRECTORY exactly, and a comparison for equality
  // would pass as well as a test of the bit.
  ASSERT_NE(attributes(L"hidden"), DWORD{FILE_ATTRIBUTE_DIRECTORY}) << "the system kept no extra attribute";

  FileSystem fs;
  Listing listing;
  Status s = fs.list_directory(dir_, listing);
  ASSERT_TRUE(s.ok()) << s.reason;
  auto found = by_name(listing);
  EXPECT_EQ(found.size(), std::size(cases)) << "\".\" and \"..\" are left out";
  for (const Case& c : cases) {
    const Found* f = find(found, narrow(c.name));
    ASSERT_NE(f, nullptr) << narrow(c.name);
    EXPECT_EQ(f->times, 1) << narrow(c.name);
    EXPECT_STREQ(kind_name(f->kind), kind_name(c.kind)) << narrow(c.name);
    EXPECT_FALSE(f->unrepresentable) << narrow(c.name);
  }
}

TEST_F(WindowsFileSystem, DirectoryLinksAreLinksAndARootLinkIsFollowed) {
  make_dir(L"real");
  make_file(L"real\\inner.sln", "x");
  bool host_made = false;
  if (!make_directory_link(wpath(L"link"), wpath(L"real"), host_made))
    GTEST_SKIP() << "this system lets us make no link";
  // The destructor also runs when an assertion leaves the test early, and in each case before
  // TearDown. The link must be gone by then, because remove_tree would call RemoveDirectoryW on
  // it, which for a host link reaches the directory behind it.
  struct Unlink {
    std::wstring link;
    bool host_made;
    ~Unlink() { remove_directory_link(link, host_made); }
  } unlink{wpath(L"link"), host_made};

  FileSystem fs;
  Listing listing;
  ASSERT_TRUE(fs.list_directory(dir_, listing).ok());
  auto found = by_name(listing);
  ASSERT_NE(find(found, "link"), nullptr);
  EXPECT_STREQ(kind_name(find(found, "link")->kind), "link");
  EXPECT_STREQ(kind_name(find(found, "real")->kind), "directory");

  // The same listing is used again while it still holds "link" and "real". A size of one therefore
  // shows both that the link was followed and that the old entries were dropped.
  Status s = fs.list_directory(path("link"), listing);
  ASSERT_TRUE(s.ok()) << s.reason;
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.name(listing.entries[0]), "inner.sln");
}

TEST_F(WindowsFileSystem, ErrorsTellWhatThePathNames) {
  make_file(L"file.txt", "x");
  make_dir(L"sub");
  enum Op { list, read };
  struct Case {
    Op op;
    const char* name;
    Errc code;
  };
  const Case cases[] = {
      {list, "missing", Errc::not_found},
      {list, "missing\\deeper", Errc::not_found},
      {list, "file.txt", Errc::not_directory},
      {read, "missing.scc", Errc::not_found},
      {read, "missing\\MSSCCPRJ.SCC", Errc::not_found},
      {read, "sub", Errc::not_regular},
      {read, "sub\\NUL", Errc::not_regular},  // a device, never read
  };
  FileSystem fs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Listing listing;
    // Starts with text so that a failed read has to clear it. Left empty, the check below would
    // pass even if the read never touched the string.
    std::string content = "stale";
    FileInfo info;
    Status s = c.op == list ? fs.list_directory(path(c.name), listing) : fs.read_file(path(c.name), content, info);
    // Compared as int so that a failure prints the two codes as plain numbers.
    EXPECT_EQ(static_cast<int>(s.code), static_cast<int>(c.code)) << s.reason;
    expect_clean_reason(s);
    EXPECT_TRUE(listing.entries.empty());
    if (c.op == read) {
      EXPECT_EQ(content, "");
    }
  }
}

TEST_F(WindowsFileSystem, AnEmptyDirectoryListsNothing) {
  make_dir(L"empty");
  FileSystem fs;
  Listing listing;
  // The listing starts with a name and an entry that covers its five characters. An empty
  // directory has nothing to overwrite them with, so they vanish only if the call clears the
  // listing itself.
  listing.names = "stale";
  listing.entries.push_back(DirEntry{0, 5, EntryKind::file, false});
  Status s = fs.list_directory(path("empty"), listing);
  EXPECT_TRUE(s.ok()) << s.reason;
  EXPECT_TRUE(listing.entries.empty());
}

TEST_F(WindowsFileSystem, ReadsExactBytesAndTheReadOnlyAttribute) {
  std::string big(100000, 'b');
  // As 7 and 256 have no common factor, the steps pass through every byte value: 0, 7, 14 and so
  // on to 252, then 259 % 256 = 3, and onward.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>(i % 256);
  struct Case {
    std::string content;
    DWORD attrs;
    bool read_only;
  };
  // The explicit length of 8 keeps the bytes after the \0, where the literal alone would end at
  // "a". The \r\n and the \x1a are bytes that reading in text mode would change or take for the
  // end of the file.
  const Case cases[] = {
      {"", 0, false},
      {std::string("a\0b\r\nc\x1a\xff", 8), 0, false},
      {big, 0, false},
      {"ro", FILE_ATTRIBUTE_READONLY, true},
      {"hidden", FILE_ATTRIBUTE_HIDDEN, false},
  };
  FileSystem fs;
  int i = 0;
  for (const Case& c : cases) {
    std::wstring name = L"f" + std::to_wstring(i++);
    make_file(name, c.content, c.attrs);
    SCOPED_TRACE(narrow(name));
    std::string content;
    FileInfo info;
    Status s = fs.read_file(path(narrow(name)), content, info);
    ASSERT_TRUE(s.ok()) << s.reason;
    EXPECT_EQ(content, c.content);
    EXPECT_EQ(info.read_only, c.read_only);
    // The whole value is compared with what the system reports, since it may hold bits that the
    // test did not set, such as the archive bit.
    EXPECT_EQ(info.attributes, attributes(name));
  }
}

TEST_F(WindowsFileSystem, ReplacesAnExistingFileWithExactlyTheNewBytes) {
  struct Case {
    std::string before;
    std::string after;
  };
  // The first row goes from long to short, so a tail of the old content would show. The third
  // leaves an empty file, which must still exist. The last has its length of 6 spelled out because
  // of the \0 inside.
  const Case cases[] = {
      {"a much longer old content\r\n", "short\r\n"},
      {"", "[x.sln]\r\nSCC_Project_Name=Tandrell Project\r\n"},
      {"old", ""},
      {"old", std::string("n\0\r\n\x1a\xe9", 6)},
  };
  FileSystem fs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + " -> " + c.after);
    make_file(widen(binding_name), c.before);
    std::string read;
    FileInfo info;
    ASSERT_TRUE(fs.read_file(path(binding_name), read, info).ok());
    // The last argument tells the two uses apart. With the FileInfo from the read before, an
    // existing file is replaced; with a null pointer, a file is to be created and none may be
    // there yet.
    Status s = fs.replace_file(dir_, path(binding_name), c.after, &info);
    ASSERT_TRUE(s.ok()) << s.reason;
    EXPECT_TRUE(s.leftover.empty());
    EXPECT_EQ(contents(widen(binding_name)), c.after);
    EXPECT_EQ(entries(), std::set<std::wstring>{widen(binding_name)}) << "no temporary file is left";
  }
}

TEST_F(WindowsFileSystem, AReplacedFileKeepsItsAttributes) {
  // The new content arrives in another file that is renamed over this one, so the hidden attribute
  // survives only if it is carried over.
  make_file(widen(binding_name), "old", FILE_ATTRIBUTE_HIDDEN);
  FileSystem fs;
  std::string read;
  FileInfo info;
  ASSERT_TRUE(fs.read_file(path(binding_name), read, info).ok());
  ASSERT_TRUE(fs.replace_file(dir_, path(binding_name), "new", &info).ok());
  EXPECT_EQ(contents(widen(binding_name)), "new");
  EXPECT_NE(attributes(widen(binding_name)) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(WindowsFileSystem, AReadOnlyFileIsReportedAndNeverCleared) {
  // TearDown can still delete this file, since remove_tree resets the attributes before it
  // deletes.
  make_file(widen(binding_name), "old", FILE_ATTRIBUTE_READONLY);
  FileSystem fs;
  std::string read;
  FileInfo info;
  ASSERT_TRUE(fs.read_file(path(binding_name), read, info).ok());
  EXPECT_TRUE(info.read_only);
  // Replacing it anyway fails: the attribute is not cleared to make way.
  Status s = fs.replace_file(dir_, path(binding_name), "new", &info);
  EXPECT_FALSE(s.ok());
  expect_clean_reason(s);
  EXPECT_TRUE(s.leftover.empty());
  EXPECT_EQ(contents(widen(binding_name)), "old");
  EXPECT_NE(attributes(widen(binding_name)) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_EQ(entries(), std::set<std::wstring>{widen(binding_name)});
}

TEST_F(WindowsFileSystem, CreatesANewFile) {
  FileSystem fs;
  Status s = fs.replace_file(dir_, path(binding_name), "SCC = x\r\n\r\n", nullptr);
  ASSERT_TRUE(s.ok()) << s.reason;
  EXPECT_EQ(contents(widen(binding_name)), "SCC = x\r\n\r\n");
  EXPECT_EQ(entries(), std::set<std::wstring>{widen(binding_name)});
  EXPECT_EQ(attributes(widen(binding_name)) & FILE_ATTRIBUTE_READONLY, 0u);
}

TEST_F(WindowsFileSystem, ANewFileNeverOverwritesOneThatAppearedMeanwhile) {
  make_file(widen(binding_name), "theirs");
  FileSystem fs;
  // The null pointer says that no file was there when the caller looked. The file made above
  // stands for one that appeared since, and it has to win.
  Status s = fs.replace_file(dir_, path(binding_name), "ours", nullptr);
  EXPECT_EQ(static_cast<int>(s.code), static_cast<int>(Errc::exists)) << s.reason;
  EXPECT_EQ(s.reason, "created by another program meanwhile");
  EXPECT_EQ(contents(widen(binding_name)), "theirs");
  EXPECT_EQ(entries(), std::set<std::wstring>{widen(binding_name)});
}

TEST_F(WindowsFileSystem, AStaleTemporaryFileOfThisProcessIdIsReplaced) {
  // Process ids come round again, so the name this process will use may already be taken by a file
  // from a run that ended early. It must be overwritten, not reported as an obstacle, and be gone
  // at the end.
  make_file(widen(temp_file_name()), "left by an earlier process");
  FileSystem fs;
  Status s = fs.replace_file(dir_, path(binding_name), "new", nullptr);
  ASSERT_TRUE(s.ok()) << s.reason;
  EXPECT_EQ(contents(widen(binding_name)), "new");
  EXPECT_EQ(entries(), std::set<std::wstring>{widen(binding_name)});
}

TEST_F(WindowsFileSystem, TheTemporaryNameIsTheProcessIdInBase36) {
  const std::string name = temp_file_name();
  ASSERT_EQ(name.size(), binding_name.size());
  ASSERT_EQ(name.substr(0, 6), "MSSCC~");
  unsigned long value = 0;
  // Reads the six characters after "MSSCC~" with the highest digit first. For "00001A" the value
  // goes from 1 to 1 * 36 + 10 = 46.
  for (char c : name.substr(6)) {
    ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << name;
    value = value * 36 + static_cast<unsigned long>(c <= '9' ? c - '0' : c - 'A' + 10);
  }
  // Six digits hold 36^6 = 2176782336 values, fewer than a 32-bit process id can take, so larger
  // ids wrap around. The product still fits the 32-bit unsigned long of Windows.
  EXPECT_EQ(value, ::GetCurrentProcessId() % (36ul * 36 * 36 * 36 * 36 * 36));
  // -1 means that no pattern matches, so a temporary file seen by a listing is not taken for a
  // project file.
  EXPECT_EQ(match_project_pattern(name), -1);
}

TEST_F(WindowsFileSystem, AFailureAtAnyStepLeavesTheOldFileAndNoTemporaryFile) {
  const std::vector<std::string> steps = {"create", "write", "flush", "rename"};
  for (bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "replacing" : "creating");
    std::vector<std::string> failed;
    // Round k lets the k-th step fail. With the four steps above, rounds 1 to 4 fail one after the
    // other, and round 5 meets no fault, succeeds and ends the loop. Each round first removes the
    // file of the last one, so that they all start alike.
    for (long k = 1;; ++k) {
      ::SetFileAttributesW(wpath(widen(binding_name)).c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(wpath(widen(binding_name)).c_str());
      if (existing) make_file(widen(binding_name), "old");
      FileInfo info;
      std::string read;
      // Read through a FileSystem without the injector, because the steps of a read are counted
      // too and would shift k.
      if (existing) {
        ASSERT_TRUE(FileSystem().read_file(path(binding_name), read, info).ok());
      }

      FaultInjector faults;
      faults.fail_at = k;
      FileSystem fs(&faults);
      Status s = fs.replace_file(dir_, path(binding_name), "new", existing ? &info : nullptr);
      if (faults.failed_op.empty()) {
        // Past the last step: the replacement went through.
        EXPECT_TRUE(s.ok()) << s.reason;
        EXPECT_EQ(contents(widen(binding_name)), "new");
        break;
      }
      failed.push_back(faults.failed_op);
      EXPECT_FALSE(s.ok()) << faults.failed_op;
      EXPECT_EQ(s.reason, "injected failure of " + faults.failed_op);
      EXPECT_TRUE(s.leftover.empty()) << faults.failed_op;
      EXPECT_EQ(contents(widen(binding_name)), existing ? "old" : "<none>") << faults.failed_op;
      std::set<std::wstring> left = entries();
      left.erase(widen(binding_name));
      EXPECT_TRUE(left.empty()) << faults.failed_op << ": a temporary file is left";
      // Without this bound, a step that failed in every round would keep the loop going forever.
      ASSERT_LT(k, 20) << "the fault injector is never passed";
    }
    // The order counts as well as the names: the data must be flushed before the rename puts it in
    // place of the old file.
    EXPECT_EQ(failed, steps);
  }
}

TEST_F(WindowsFileSystem, InjectedListAndReadFailuresReportTheirStep) {
  make_file(widen(binding_name), "content");
  struct Case {
    long fail_at;
    bool list;
    const char* op;
  };
  // A listing is one step and a read is two, first the attributes and then the content, so the
  // second step of a read is the one named "read".
  const Case cases[] = {{1, true, "list"}, {1, false, "get attributes"}, {2, false, "read"}};
  for (const Case& c : cases) {
    FaultInjector faults;
    faults.fail_at = c.fail_at;
    FileSystem fs(&faults);
    Listing listing;
    std::string content;
    FileInfo info;
    Status s = c.list ? fs.list_directory(dir_, listing) : fs.read_file(path(binding_name), content, info);
    EXPECT_FALSE(s.ok()) << c.op;
    EXPECT_EQ(faults.failed_op, c.op);
    EXPECT_EQ(s.reason, std::string("injected failure of ") + c.op);
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_EQ(content, "");
  }
}

TEST_F(WindowsFileSystem, AFileHeldOpenByAnotherProgramIsReportedAndLeftAsItWas) {
  make_file(widen(binding_name), "old");
  std::string read;
  FileInfo info;
  // The read has to come before the file is held: a handle opened with share mode 0 makes later
  // opens fail.
  ASSERT_TRUE(FileSystem().read_file(path(binding_name), read, info).ok());
  // Held the way an editor without sharing holds it, for the whole test.
  HANDLE held = ::CreateFileW(wpath(widen(binding_name)).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const std::wstring temp = widen(temp_file_name());

  // Serves only to count the steps of a replacement that fails because of the held file.
  FaultInjector counting;
  FileSystem fs(&counting);
  Status s = fs.replace_file(dir_, path(binding_name), "new", &info);
  EXPECT_FALSE(s.ok());
  expect_clean_reason(s);
  EXPECT_TRUE(s.leftover.empty());
  EXPECT_EQ(entries().count(temp), 0u);

  // The removal of the temporary file is the last step; when that fails
  // too, the file left behind is reported.
  FaultInjector faults;
  // The second attempt takes the same steps, so the count of the first is the number of its last
  // step. If those were create, write, flush, rename and remove, the count is 5 and the fifth is
  // made to fail.
  faults.fail_at = counting.calls;
  FileSystem fs2(&faults);
  s = fs2.replace_file(dir_, path(binding_name), "new", &info);
  EXPECT_EQ(faults.failed_op, "remove");
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(s.leftover, path(temp_file_name()));
  EXPECT_FALSE(s.leftover_reason.empty());
  // The report has to match the disk: the file named in leftover is really there. TearDown removes
  // it with the rest.
  EXPECT_EQ(entries().count(temp), 1u);

  ::CloseHandle(held);
  EXPECT_EQ(contents(widen(binding_name)), "old");
}

TEST_F(WindowsFileSystem, NamesOutsideTheAnsiCodePageAreMarked) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the cases are written for code page 1252, this system has " << ::GetACP();
  struct Case {
    const wchar_t* name;
    bool unrepresentable;
    const char* narrow;  // for a representable name
  };
  const Case cases[] = {
      {L"\u4e2d.sln", true, nullptr},
      // A best-fit conversion would make this "A.sln", another file's name.
      {L"\u0100.sln", true, nullptr},
      {L"caf\u00e9.sln", false, "caf\xe9.sln"},
      {L"plain.sln", false, "plain.sln"},
  };
  for (const Case& c : cases) make_file(c.name, "x");
  FileSystem fs;
  Listing listing;
  ASSERT_TRUE(fs.list_directory(dir_, listing).ok());
  ASSERT_EQ(listing.entries.size(), std::size(cases));
  int unrepresentable = 0;
  for (const DirEntry& e : listing.entries) {
    // A marked entry is counted and its name left unread, since the ANSI name cannot stand for the
    // real one. The order of the listing is not assumed, so the other names are checked against
    // both candidates.
    if (e.unrepresentable) {
      ++unrepresentable;
      continue;
    }
    std::string_view n = listing.name(e);
    EXPECT_TRUE(n == "caf\xe9.sln" || n == "plain.sln") << n;
  }
  EXPECT_EQ(unrepresentable, 2);
}

TEST_F(WindowsFileSystem, ADirectoryIsListedUnderItsAnsiName) {
  if (::GetACP() != 1252) GTEST_SKIP() << "the case is written for code page 1252, this system has " << ::GetACP();
  make_dir(L"r\u00e9sum\u00e9");
  make_file(L"r\u00e9sum\u00e9\\x.sln", "x");
  FileSystem fs;
  Listing listing;
  // The directory was made through its wide name and is asked for in ANSI bytes: in code page 1252
  // the byte E9 is U+00E9, so both name the same directory.
  Status s = fs.list_directory(path("r\xe9sum\xe9"), listing);
  ASSERT_TRUE(s.ok()) << s.reason;
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.name(listing.entries[0]), "x.sln");
}

TEST_F(WindowsFileSystem, ShortNamesNeverMakeAFileAProjectFile) {
  // Their short names (NOTES~1.MAK, X~1.SLN, PROJ~1.VBP) match patterns
  // that their own names do not.
  for (const wchar_t* name : {L"notes.makefile", L"x.slnx", L"Proj.vbproj"}) make_file(name, "x");
  FileSystem fs;
  Listing listing;
  ASSERT_TRUE(fs.list_directory(dir_, listing).ok());
  std::vector<std::string> matched;
  for (const DirEntry& e : listing.entries)
    if (match_project_pattern(listing.name(e)) >= 0) matched.emplace_back(listing.name(e));
  // Proj.vbproj is here because its own long name matches a pattern. The other two could only
  // match through their short names, so either of them in the result means that short names were
  // considered.
  EXPECT_EQ(matched, std::vector<std::string>{"Proj.vbproj"});
}

}  // namespace
}  // namespace corvane::platform
