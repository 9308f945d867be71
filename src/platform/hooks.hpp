// Test hooks of the platform layer: a test (or the benchmark) hands the
// file system an object that is told before each operation, may make it
// fail as if the system had refused it, and may choose the temporary names
// that a replacement tries. Production code passes none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.hpp"

namespace corvane::platform {

struct DirectoryId;  // fs.hpp

// The operations that a hook is told of. New ones are added at the end,
// with their name in op_name.
enum class Op : std::uint8_t {
  open,            // a directory is opened (the root or a subdirectory)
  list,            // a directory is listed
  get_attributes,  // a file's kind and size are looked at before it is read
  read,            // a file is read
  create,          // a replacement starts: its temporary file is created
  lock,            // the temporary file is locked against other runs (the name not yet given)
  write,           // the temporary file is written
  flush,           // and flushed
  rename,          // and put in the binding file's place
  remove,          // a temporary file (a stale one, or one after a failure) is removed
  delete_file,     // a binding file is deleted
};

// The operation's name, as a failure reports it ("injected failure of ...").
constexpr std::string_view op_name(Op op) {
  switch (op) {
    case Op::open: return "open";
    case Op::list: return "list";
    case Op::get_attributes: return "get attributes";
    case Op::read: return "read";
    case Op::create: return "create";
    case Op::lock: return "lock";
    case Op::write: return "write";
    case Op::flush: return "flush";
    case Op::rename: return "rename";
    case Op::remove: return "remove";
    case Op::delete_file: return "delete";
  }
  return "?";
}

class Hooks {
 public:
  virtual ~Hooks() = default;

  // Told before `op` on `path` (the directory opened or listed, the file
  // read, replaced or deleted, the temporary file removed); true makes the
  // operation fail. Called from every thread that walks.
  virtual bool before(Op op, std::string_view path) = 0;

  // May change the temporary name that a replacement is about to try, as if
  // the random source had drawn another; called from every thread.
  virtual void choose_temp_name(std::string& /*name*/) {}

  // May change the identity that the directory `path`, just opened, is
  // recorded with (POSIX), as if the system had reported another; called
  // from every thread.
  virtual void identified(std::string_view /*path*/, DirectoryId& /*id*/) {}
};

// Whether the hooks, if any, make `op` on `path` fail: the one check that
// every operation of the layer makes.
inline bool refused(Hooks* hooks, Op op, std::string_view path) { return hooks && hooks->before(op, path); }

// The failure of an operation that a hook refused.
inline Status injected(Op op) { return fail(Errc::other, "injected failure of " + std::string(op_name(op))); }

}  // namespace corvane::platform
