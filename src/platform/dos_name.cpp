/*
 * Checks and reshapes 8.3 names as pure text. Each name passes through split_name, which refuses
 * bad characters and empty parts but sets no length limit. The callers then differ:
 * dos_directory_name refuses a part that is too long, while canonical_dos_name cuts it.
 * parse_dos_path takes off a drive letter and hands the rest to canonical_dos_name.
 */
#include "platform/dos_name.h"

#include <algorithm>
#include <cstring>

namespace crate {
namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool all_name_characters(std::string_view part) { return std::all_of(part.begin(), part.end(), is_dos_name_character); }

struct NameParts {
  std::string_view name;
  std::string_view extension;
};

// Splits at the one '.'; nullopt when a part is empty or invalid.
std::optional<NameParts> split_name(std::string_view full) {
  // Splits at the first dot; a second one stays in the extension and is refused there, since '.'
  // is no name character.
  const std::size_t dot = full.find('.');
  NameParts parts{full.substr(0, dot), {}};
  if (dot != std::string_view::npos) {
    parts.extension = full.substr(dot + 1);
    // "NOTES." is refused here, so an empty extension in the result means that there was no dot.
    if (parts.extension.empty()) return std::nullopt;
  }
  if (parts.name.empty() || !all_name_characters(parts.name) || !all_name_characters(parts.extension)) {
    return std::nullopt;
  }
  return parts;
}

}  // namespace

bool is_dos_name_character(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating NUL of its string, so '\0' must be ruled out first.
  return c != '\0' && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

std::optional<DosDirectoryName> dos_directory_name(std::string_view host_name) {
  const std::optional<NameParts> parts = split_name(host_name);
  if (!parts || parts->name.size() > DOS_NAME_LENGTH || parts->extension.size() > DOS_EXTENSION_LENGTH) {
    return std::nullopt;
  }
  DosDirectoryName result;
  result.fill(' ');
  std::transform(parts->name.begin(), parts->name.end(), result.begin(), upper);
  // The extension starts at index 8 however short the name is; the length checks above keep both
  // copies inside the 11 characters.
  std::transform(parts->extension.begin(), parts->extension.end(), result.begin() + DOS_NAME_LENGTH, upper);
  return result;
}

std::optional<std::string> canonical_dos_name(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  const std::optional<NameParts> parts = split_name(name);
  if (!parts) return std::nullopt;
  std::string result(parts->name.substr(0, DOS_NAME_LENGTH));
  if (!parts->extension.empty()) {
    result += '.';
    result += parts->extension.substr(0, DOS_EXTENSION_LENGTH);
  }
  std::transform(result.begin(), result.end(), result.begin(), upper);
  return result;
}

std::optional<DosPath> parse_dos_path(std::string_view dos_name) {
  DosPath path;
  if (dos_name.size() >= 2 && dos_name[1] == ':') {
    const char letter = upper(dos_name[0]);
    // 'A' + 16 is 'Q', the first letter refused; 'B' gives 1 + 1 = drive 2.
    if (letter < 'A' || letter >= 'A' + LAST_DRIVE) return std::nullopt;
    path.drive = letter - 'A' + FIRST_DRIVE;
    dos_name.remove_prefix(2);
  }
  std::optional<std::string> name = canonical_dos_name(dos_name);
  if (!name) return std::nullopt;
  path.name = std::move(*name);
  return path;
}

std::string_view drive_prefix(int drive) {
  constexpr std::string_view PREFIXES = "A:B:C:D:E:F:G:H:I:J:K:L:M:N:O:P:";
  static_assert(PREFIXES.size() == 2 * LAST_DRIVE);
  if (drive < FIRST_DRIVE || drive > LAST_DRIVE) return {};
  // Drive 3 starts at offset 4, "C:". The view points into a string literal, so it stays valid
  // after the return.
  return PREFIXES.substr(2 * static_cast<std::size_t>(drive - FIRST_DRIVE), 2);
}

std::string drive_directory(int drive) {
  if (drive == 0) return ".";
  return std::string(drive_prefix(drive));
}

}  // namespace crate
