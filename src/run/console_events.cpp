#include "run/console_events.hpp"

#include <cerrno>
#include <cstring>

#include "platform/text.hpp"

namespace corvane {

void append_printable(std::string& line, std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    line += (u < 0x20 || u == 0x7f) ? '?' : c;
  }
}

std::string output_error_message(int err) {
  return std::string("standard output: ") + (err != 0 ? std::strerror(err) : "write error");
}

void ConsoleEvents::put_out(std::string_view text) {
  if (out_failed_) return;
  errno = 0;
  if (platform::write_text(streams_.out, text) != text.size()) output_failed(errno);
}

void ConsoleEvents::output_failed(int err) {
  if (out_failed_) return;
  out_failed_ = true;
  std::clearerr(streams_.out);
  error(output_error_message(err));
}

void ConsoleEvents::flush() {
  if (out_failed_) return;
  errno = 0;
  if (std::fflush(streams_.out) != 0 || std::ferror(streams_.out)) output_failed(errno);
}

void ConsoleEvents::line(std::string_view label, std::string_view shown, std::string_view name, bool progress) {
  if (progress && quiet_) return;
  line_.assign(label);
  line_ += '.';
  append_printable(line_, shown);
  if (!name.empty()) {
    if (line_.back() != platform::path_separator) line_ += platform::path_separator;
    append_printable(line_, name);
  }
  line_ += '\n';
  put_out(line_);
}

void ConsoleEvents::binding_file_created(std::string_view f) { line("Creating new binding file: ", f, {}, true); }
void ConsoleEvents::binding_written(std::string_view d, std::string_view n) { line("Writing binding for: ", d, n, true); }
void ConsoleEvents::binding_removed(std::string_view d, std::string_view s) { line("Removing binding for: ", d, s, true); }
void ConsoleEvents::binding_file_removed(std::string_view f) { line("Removing binding file: ", f, {}, true); }

void ConsoleEvents::binding_file_missing(std::string_view f) {
  line("Missing binding file: ", f, {}, false);
  ++pending_;
}
void ConsoleEvents::binding_file_out_of_date(std::string_view f) {
  line("Out of date: ", f, {}, false);
  ++pending_;
}
void ConsoleEvents::binding_file_still_bound(std::string_view f) {
  line("Still bound: ", f, {}, false);
  ++pending_;
}

void ConsoleEvents::failure(std::string_view path, std::string_view reason) {
  std::string message;
  message.reserve(path.size() + reason.size() + 2);
  message.append(path);
  message.append(": ");
  message.append(reason);
  error(message);
}

void ConsoleEvents::error(std::string_view message) {
  ++failures_;
  flush();
  std::string text = "corvane: ";
  append_printable(text, message);
  text += '\n';
  (void)platform::write_text(streams_.err, text);
  std::fflush(streams_.err);
}

int ConsoleEvents::exit_status() const {
  if (failures_ != 0) return 2;
  return pending_ != 0 ? 3 : 0;
}

}  // namespace corvane
