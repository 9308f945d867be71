#include "run/aux_path.hpp"

#include <utility>

#include "platform/binding_format.hpp"
#include "platform/text.hpp"
#include "run/console_events.hpp"

namespace corvane {

std::string set_aux_path_value(const std::string& port, const std::string& user, const std::string& client,
                               BindSettings& settings) {
  const std::string utf8 = platform::aux_path_value(port, user, client);
  const std::pair<const char*, const std::string*> values[] = {{"port", &port}, {"user", &user}, {"client", &client}};
  std::string spelled;
  for (const auto& [name, value] : values) {
    if (platform::binding_file_spelling(*value, spelled)) continue;
    std::string message = std::string("the ") + name + " '";
    append_printable(message, *value);
    return message + "' cannot be represented in the ANSI code page: the Tandrell plug-in could not read the binding "
                     "back";
  }
  // The quotes and separators are ASCII, which every code page spells as
  // itself; a double-byte code page has no second byte below 0x40, so none
  // of them appears inside a character either.
  (void)platform::binding_file_spelling(utf8, settings.aux_path_value);
  settings.aux_path_value_utf8 = utf8;
  return {};
}

}  // namespace corvane
