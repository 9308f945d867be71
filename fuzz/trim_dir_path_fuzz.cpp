// Fuzz target for trim_dir_path, run with each separator. What it promises:
// it shortens the path in place by one trailing CR LF, then by either a
// trailing separator followed by "..." or a single trailing separator, never
// emptying it, and returns the path. So the result is a prefix of the input,
// the part taken off is one of those suffixes, each is taken off whenever it
// is there and taking it off leaves something, and a non-empty path stays
// non-empty. (Trimming twice may trim more: that is not promised either way.)
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.hpp"
#include "run/trim.hpp"

namespace corvane::fuzz {
namespace {

void check_trim(std::string_view input, char sep) {
  std::string path(input);
  std::string& result = trim_dir_path(path, sep);
  if (&result != &path) violated("the result is not the path itself", input);
  if (input.substr(0, path.size()) != path || path.size() > input.size())
    violated("the result is not a prefix of the path", input, path);
  if (!input.empty() && path.empty()) violated("the path was emptied", input);

  // What was taken off, from the end: the line end first, then the
  // separator part.
  std::string_view rest = input;
  std::string_view taken = input.substr(path.size());
  const bool crlf = rest.size() > 2 && rest.ends_with("\r\n");
  if (crlf) {
    if (!taken.ends_with("\r\n")) violated("a trailing CR LF was kept", input, path);
    rest.remove_suffix(2);
    taken.remove_suffix(2);
  }
  const std::string dots = std::string(1, sep) + "...";
  std::string_view want;
  if (rest.size() > dots.size() && rest.ends_with(dots)) want = dots;
  else if (rest.size() > 1 && rest.back() == sep) want = rest.substr(rest.size() - 1);
  if (taken != want) violated("the separator part taken off is not the one promised", input, path);
}

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  corvane::fuzz::check_trim(input, '\\');
  corvane::fuzz::check_trim(input, '/');
  return 0;
}
