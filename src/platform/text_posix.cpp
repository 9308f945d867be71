// Text on POSIX systems: names are the bytes that the system has, and the
// binding files, the client's output and the standard streams hold them as
// they are (UTF-8 in every usual locale). Nothing is converted.
#include "platform/text.hpp"

namespace corvane::platform {

const LeadBytes& binding_file_lead_bytes() { return no_lead_bytes; }

bool binding_file_spelling(std::string_view name, std::string& out) {
  out.assign(name);
  return true;
}

void append_from_binding_file(std::string_view text, std::string& out) { out.append(text); }

void client_line_to_utf8(std::string_view line, std::string& out) { out.assign(line); }

std::size_t write_text(std::FILE* f, std::string_view text) { return std::fwrite(text.data(), 1, text.size(), f); }

}  // namespace corvane::platform
