// resources_test.exe [GoogleTest options] CORVANE_EXE
//
// Reads the resources of a built corvane.exe through the system's own
// functions: the version resource the way a file's property page reads it,
// and the application manifest the way the loader finds it and turns it into
// an activation context. CORVANE_EXPECTED_VERSION is the project's version.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string exe_path;  // full path of the corvane.exe under test

// The version resource, whole, as GetFileVersionInfoA returns it.
std::vector<char> version_info() {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(exe_path.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<char> data(size);
  if (!::GetFileVersionInfoA(exe_path.c_str(), 0, size, data.data())) return {};
  return data;
}

// The string `name` of the first translation that the resource lists, or
// "<missing>".
std::string version_string(std::vector<char>& data, const std::string& name) {
  struct Translation {
    WORD language;
    WORD code_page;
  };
  void* p = nullptr;
  UINT len = 0;
  if (!::VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", &p, &len) || len < sizeof(Translation))
    return "<missing>";
  const auto* t = static_cast<const Translation*>(p);
  char key[128];
  std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s", t->language, t->code_page, name.c_str());
  if (!::VerQueryValueA(data.data(), key, &p, &len) || len == 0) return "<missing>";
  return static_cast<const char*>(p);
}

// The four numbers of a dotted version, missing ones 0.
std::vector<unsigned> version_numbers(std::string_view v) {
  std::vector<unsigned> n(1, 0);
  for (char c : v) {
    if (c == '.') n.push_back(0);
    else n.back() = n.back() * 10 + static_cast<unsigned>(c - '0');
  }
  n.resize(4, 0);
  return n;
}

TEST(VersionResource, FixedInfoHoldsTheProjectVersion) {
  std::vector<char> data = version_info();
  ASSERT_FALSE(data.empty()) << exe_path << ": no version resource (" << ::GetLastError() << ")";
  void* p = nullptr;
  UINT len = 0;
  ASSERT_TRUE(::VerQueryValueA(data.data(), "\\", &p, &len));
  ASSERT_GE(len, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(p);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  const std::vector<unsigned> v = version_numbers(CORVANE_EXPECTED_VERSION);
  const DWORD ms = (v[0] << 16) | v[1];
  const DWORD ls = (v[2] << 16) | v[3];
  EXPECT_EQ(fixed->dwFileVersionMS, ms);
  EXPECT_EQ(fixed->dwFileVersionLS, ls);
  EXPECT_EQ(fixed->dwProductVersionMS, ms);
  EXPECT_EQ(fixed->dwProductVersionLS, ls);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
}

TEST(VersionResource, StringsNameTheProgramAndItsVersion) {
  std::vector<char> data = version_info();
  ASSERT_FALSE(data.empty()) << exe_path << ": no version resource (" << ::GetLastError() << ")";
  struct Case {
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"FileVersion", CORVANE_EXPECTED_VERSION},
      {"ProductVersion", CORVANE_EXPECTED_VERSION},
      {"ProductName", "corvane"},
      {"OriginalFilename", "corvane.exe"},
      {"FileDescription", "Visual Studio source-control bindings for Tandrell workspaces"},
      {"LegalCopyright", "Copyright (c) 2026 The corvane authors"},
  };
  for (const Case& c : cases) EXPECT_EQ(version_string(data, c.name), c.value) << c.name;
}

// The executable loaded as data: its resources, nothing run.
class Manifest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = ::LoadLibraryExA(exe_path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(module_, nullptr) << exe_path << ": cannot be loaded (" << ::GetLastError() << ")";
  }
  void TearDown() override {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }

  // The bytes of the manifest with id 1, or "" when there is none.
  std::string text() const {
    HRSRC found = ::FindResourceA(module_, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));  // 24: RT_MANIFEST
    if (found == nullptr) return "";
    HGLOBAL loaded = ::LoadResource(module_, found);
    const DWORD size = ::SizeofResource(module_, found);
    const void* bytes = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    return bytes != nullptr ? std::string(static_cast<const char*>(bytes), size) : "";
  }

  HMODULE module_ = nullptr;
};

// The start tag of the first element `name` ("" when there is none), and
// the value of one of its attributes ("<missing>" when it has none).
std::string start_tag(const std::string& xml, const std::string& name) {
  for (size_t at = xml.find("<" + name); at != std::string::npos; at = xml.find("<" + name, at + 1)) {
    const char next = at + 1 + name.size() < xml.size() ? xml[at + 1 + name.size()] : '\0';
    if (next == ' ' || next == '/' || next == '>' || next == '\n' || next == '\r' || next == '\t')
      return xml.substr(at, xml.find('>', at) - at + 1);
  }
  return "";
}

std::string attribute(const std::string& tag, const std::string& name) {
  const size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return "<missing>";
  const size_t begin = at + name.size() + 3;
  return tag.substr(begin, tag.find('"', begin) - begin);
}

// The text between the first element `name`'s start and end tags.
std::string element_text(const std::string& xml, const std::string& name) {
  const std::string tag = start_tag(xml, name);
  if (tag.empty() || tag[tag.size() - 2] == '/') return "<empty>";
  const size_t begin = xml.find(tag) + tag.size();
  const size_t end = xml.find("</" + name + ">", begin);
  return end == std::string::npos ? "<unclosed>" : xml.substr(begin, end - begin);
}

BOOL CALLBACK collect_name(HMODULE, LPCSTR, LPSTR name, LONG_PTR out) {
  auto* names = reinterpret_cast<std::vector<std::string>*>(out);
  names->push_back(IS_INTRESOURCE(name) ? std::to_string(reinterpret_cast<ULONG_PTR>(name)) : std::string(name));
  return TRUE;
}

BOOL CALLBACK count_language(HMODULE, LPCSTR, LPCSTR, WORD, LONG_PTR out) {
  ++*reinterpret_cast<int*>(out);
  return TRUE;
}

TEST_F(Manifest, ExactlyOneWithIdOne) {
  // A second manifest (say, a toolchain's default one) would be a second
  // name or a second language of the same name.
  std::vector<std::string> names;
  ::EnumResourceNamesA(module_, MAKEINTRESOURCEA(24), collect_name, reinterpret_cast<LONG_PTR>(&names));
  EXPECT_EQ(names, std::vector<std::string>{"1"});
  int languages = 0;
  ::EnumResourceLanguagesA(module_, MAKEINTRESOURCEA(24), MAKEINTRESOURCEA(1), count_language,
                           reinterpret_cast<LONG_PTR>(&languages));
  EXPECT_EQ(languages, 1);
}

TEST_F(Manifest, RunsAsInvokerWithLongPathsOnTheSupportedSystems) {
  const std::string xml = text();
  ASSERT_FALSE(xml.empty()) << "no manifest with id 1";
  struct Case {
    const char* element;
    const char* attribute;  // nullptr: the element's text
    const char* value;
  };
  const Case cases[] = {
      {"requestedExecutionLevel", "level", "asInvoker"},
      {"requestedExecutionLevel", "uiAccess", "false"},
      {"longPathAware", nullptr, "true"},
      {"longPathAware", "xmlns", "http://schemas.microsoft.com/SMI/2016/WindowsSettings"},
      {"compatibility", "xmlns", "urn:schemas-microsoft-com:compatibility.v1"},
      {"assemblyIdentity", "name", "corvane"},
  };
  for (const Case& c : cases) {
    const std::string got = c.attribute == nullptr ? element_text(xml, c.element)
                                                   : attribute(start_tag(xml, c.element), c.attribute);
    EXPECT_EQ(got, c.value) << c.element << (c.attribute ? std::string(" ") + c.attribute : "");
  }
  std::set<std::string> systems;
  for (size_t at = xml.find("<supportedOS "); at != std::string::npos; at = xml.find("<supportedOS ", at + 1))
    systems.insert(attribute(xml.substr(at, xml.find('>', at) - at + 1), "Id"));
  const std::set<std::string> expected = {
      "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
      "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
      "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
      "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
  };
  EXPECT_EQ(systems, expected);
}

TEST_F(Manifest, IsAcceptedAsAnActivationContext) {
  // What the loader does with it when corvane.exe starts: a manifest that
  // does not parse stops the program before it runs.
  ACTCTXA ctx = {};
  ctx.cbSize = sizeof ctx;
  ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  ctx.lpSource = exe_path.c_str();
  ctx.lpResourceName = MAKEINTRESOURCEA(1);
  HANDLE h = ::CreateActCtxA(&ctx);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << "CreateActCtxA: " << ::GetLastError();
  ::ReleaseActCtx(h);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: resources_test [GoogleTest options] CORVANE_EXE\n");
    return 64;
  }
  char full[MAX_PATH * 4];
  const DWORD n = ::GetFullPathNameA(argv[1], sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) {
    std::fprintf(stderr, "resources_test: %s: cannot resolve the path\n", argv[1]);
    return 64;
  }
  exe_path = full;
  return RUN_ALL_TESTS();
}
