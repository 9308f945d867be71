#include "run/console_events.hpp"

#include <cerrno>
#include <cstring>

#include "platform/text.hpp"

namespace corvane {

namespace {

// Whether `text` is well-formed UTF-8: no stray continuation byte, no
// overlong form, no surrogate, nothing above U+10FFFF.
bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto u = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    unsigned min = 0;
    unsigned cp = 0;
    if (u < 0x80) {
      ++i;
      continue;
    } else if ((u & 0xe0) == 0xc0) {
      n = 1, min = 0x80, cp = u & 0x1f;
    } else if ((u & 0xf0) == 0xe0) {
      n = 2, min = 0x800, cp = u & 0x0f;
    } else if ((u & 0xf8) == 0xf0) {
      n = 3, min = 0x10000, cp = u & 0x07;
    } else {
      return false;
    }
    if (i + n >= text.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xc0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3f);
    }
    if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
    i += n + 1;
  }
  return true;
}

}  // namespace

void append_printable(std::string& line, std::string_view text) {
  // In UTF-8 text, U+0080 to U+009F (C2 80 to C2 9F) are the C1 controls,
  // which a terminal takes for commands (U+009B begins one, as ESC [
  // does). In text of another character set those bytes are characters.
  const bool utf8 = is_utf8(text);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u < 0x20 || u == 0x7f) {
      line += '?';
    } else if (utf8 && u == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      line += '?';
      ++i;
    } else {
      line += text[i];
    }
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
