// The order in which a directory's names are taken: the order that Windows
// lists them in on NTFS, on every file system and on both builds, so that
// the progress and the binding files' bytes do not depend on where a tree
// lies.
#pragma once

#include <string_view>

namespace corvane {

// Whether `a` comes before `b`: compared as UTF-16 code units of their
// upper-cased forms (as NTFS orders a directory), ties by code point (by
// their UTF-8 bytes). Upper-cased are the letters of ASCII, Latin-1,
// Latin Extended-A, Greek and Cyrillic and the full-width Latin letters,
// as Windows' table maps them; every other character stands for itself. A
// byte that begins no UTF-8 character (a POSIX name) counts as a code unit
// of its own, after U+DBFF.
bool name_before(std::string_view a, std::string_view b);

}  // namespace corvane
