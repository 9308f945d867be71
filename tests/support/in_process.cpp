/*
 * Points run() at two temporary files and reads them back into the result; the reads must precede
 * fclose, which deletes a tmpfile.
 */
#include "in_process.hpp"

#include <cstdio>
#include <stdexcept>

#include "run/run.hpp"

namespace corvane::testing {

RunResult run_in_process(const std::vector<std::string>& args, const platform::FileSystem& fs) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  RunResult r;
  if (!out || !err) throw std::runtime_error("tmpfile failed");
  r.status = run(args, Streams{out, err}, fs);
  r.out = read_stream(out);
  r.err = read_stream(err);
  std::fclose(out);
  std::fclose(err);
  return r;
}

}  // namespace corvane::testing
