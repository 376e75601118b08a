/*
 * Matches names against four fixed patterns; the directory-entry test upper-cases a copy first and
 * then also asks is_server_entry, while the plain file test expects upper case already.
 */
#include "store/store_file_names.h"

#include <array>
#include <cstddef>
#include <string>

#include "platform/server_entry_names.h"

namespace crate {

namespace {

// '?' stands for any one character.
constexpr std::array<std::string_view, 4> STORE_DIRECTORY_FILES{"DIRY?.DSK", "FILE??.DSK", LINE_CONFIG_NAME,
                                                                TERMINAL_DEFINITION_FILE};

bool fits_pattern(std::string_view name, std::string_view pattern) {
  // Each '?' takes exactly one character: DIRY0.DSK fits DIRY?.DSK, DIRY.DSK is too short.
  if (name.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

}  // namespace

bool is_store_directory_file(std::string_view name) {
  for (const std::string_view pattern : STORE_DIRECTORY_FILES) {
    if (fits_pattern(name, pattern)) return true;
  }
  return false;
}

bool is_store_directory_entry(std::string_view host_name) {
  std::string upper(host_name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // is_server_entry gets the name as given, not upper-cased: .COM1.owner holds lower-case letters.
  return is_store_directory_file(upper) || is_server_entry(host_name);
}

}  // namespace crate
