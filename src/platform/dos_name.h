// DOS file names on the host: which host names a DOS program could see, and
// the one canonical (upper-case) form of a name that a program passes.
//
// A DOS name is 1 to 8 name characters, optionally followed by '.' and 1 to 3
// extension characters. Name characters are the ASCII letters and digits and
// ! # $ % & ' ( ) - @ ^ _ ` { } ~; everything else (blanks, control
// characters, path separators, wildcards, bytes above 127) is refused, so a
// name can never lead out of its directory. Pure logic, no host calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/drives.h"

namespace crate {

inline constexpr std::size_t DOS_NAME_LENGTH = 8;
inline constexpr std::size_t DOS_EXTENSION_LENGTH = 3;
inline constexpr int FIRST_DRIVE = 1;  // A:
inline constexpr int LAST_DRIVE = 16;  // P:

// True for a character that a DOS name may hold.
bool is_dos_name_character(char c);

// The directory-search form of a host file name that fits 8.3 ("notes.do" gives
// "NOTES   DO "); nullopt for a name that does not fit.
std::optional<DosDirectoryName> dos_directory_name(std::string_view host_name);

// A DOS name as a program passes it, without drive prefix, in canonical form:
// upper case, trailing blanks dropped, the name cut to 8 and the extension to 3
// characters as DOS cuts them. nullopt for an empty or invalid name ("..",
// "A/B", "X.Y.Z", "B:C:D").
std::optional<std::string> canonical_dos_name(std::string_view name);

// A DOS name split into its drive (0: none, 1 = A .. 16 = P) and the rest.
struct DosPath {
  int drive = 0;
  std::string name;  // canonical
};

// Splits and checks a DOS name with an optional drive prefix ("B:NOTES.TXT");
// nullopt when the prefix is no drive A to P or the name is invalid.
std::optional<DosPath> parse_dos_path(std::string_view dos_name);

// The prefix that names a drive in a DOS name: "A:" for 1 .. "P:" for 16;
// empty for any other number (0 is the default drive, which has none).
std::string_view drive_prefix(int drive);

// The entry in the current directory that leads to a drive's directory: "A:"
// for 1 .. "P:" for 16; "." for drive 0. Empty for any other number.
std::string drive_directory(int drive);

}  // namespace crate
