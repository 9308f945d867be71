// profile_reader.exe FILE SECTION KEY [SECTION KEY ...]
//
// Reads binding files the way Visual Studio's side does, through the
// system's profile reader, so that tests can check what corvane wrote
// against the reader that matters. Prints one line for each SECTION KEY
// pair, in order: the value that GetPrivateProfileStringA reads, or
// "<missing>" when the file has no such key in such a section. Lines end in
// a bare "\n" (standard output is switched to binary mode), so that the
// value's bytes are exactly what precedes it.
//
// Exit status: 0 after printing every value, 1 for a wrong command line,
// 2 when FILE does not exist (the reader would silently give defaults).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// A default that no value can read as: profile values never hold control
// characters at their start, since the reader trims them.
constexpr char missing_default[] = "\x01missing";

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || (argc - 2) % 2 != 0) {
    std::fputs("usage: profile_reader FILE SECTION KEY [SECTION KEY ...]\n", stderr);
    return 1;
  }
  // A name without a directory would be looked up in the Windows directory:
  // the reader is always given the full path.
  char full[MAX_PATH * 4];
  DWORD n = ::GetFullPathNameA(argv[1], sizeof full, full, nullptr);
  if (n == 0 || n >= sizeof full) {
    std::fprintf(stderr, "profile_reader: %s: cannot resolve the path\n", argv[1]);
    return 2;
  }
  const DWORD attrs = ::GetFileAttributesA(full);
  if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    std::fprintf(stderr, "profile_reader: %s: no such file\n", full);
    return 2;
  }
  (void)::_setmode(::_fileno(stdout), _O_BINARY);
  std::vector<char> value(1 << 16);
  for (int i = 2; i + 1 < argc; i += 2) {
    ::GetPrivateProfileStringA(argv[i], argv[i + 1], missing_default, value.data(),
                               static_cast<DWORD>(value.size()), full);
    if (std::strcmp(value.data(), missing_default) == 0) std::fputs("<missing>", stdout);
    else std::fputs(value.data(), stdout);
    std::fputc('\n', stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 2;
}
