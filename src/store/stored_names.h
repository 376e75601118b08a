// The names of stored files as the host-side programs (m100, crate-store)
// take them from a user: in upper case, as the Model 100 sends them, and
// checked by the rules a Model 100 and the servers keep. Pure logic.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/current_request.h"
#include "platform/fixed_text.h"

namespace crate {

inline constexpr std::string_view DOCUMENT_EXTENSION = ".DO";
// The characters of a stored name before its type that the File Transfer
// Utility takes ("ABCDEF.DO").
inline constexpr std::size_t M100_BASE_LIMIT = 6;

// The offered Model 100 name: at most 9 characters and ".DO".
using M100Name = FixedText<NAME_SIZE + 3>;

// The offered Model 100 name: the DOS name's base (behind a drive prefix),
// taken while its position in the DOS name is below 9, and ".DO".
M100Name make_default_m100_name(std::string_view dos_name);

// What a name is for, and so how strictly it is taken.
enum class NameUse {
  EXISTING,      // a name to be found, killed or sized: 1 to 9 printable characters
  LOADABLE,      // a name to be saved: one that a load can ask for ('.' then D, B or C)
  SUBDIRECTORY,  // a sub-directory: ending in .SD after its '.'
};

// The name as the Model 100 sends it: in upper case.
std::string model100_name(std::string_view name);

// What is wrong with a stored name (in upper case, without padding) for its
// use, or nullopt when it keeps the rules: 1 to 9 printable characters, no
// blank first (a blank first marks a free entry), nothing that
// entry_name_problem calls unreachable (a lower-case letter, a '/'); a
// loadable one has a '.'
// followed by D, B or C as its first '.' and no '.' followed by 'S' (a kill
// in the main directory would take it for a sub-directory), and is not the
// name of a file of the store directory (store_file_names.h: a load into
// that directory would write over it, such as IBMPC.D). The name is
// quoted in the text with its unprintable bytes escaped.
std::optional<std::string> stored_name_problem(NameUse use, std::string_view name);

// What keeps a name that stands in a directory (padding dropped) from being
// asked for, or nullopt when the Model 100 and the host tools can ask for
// it: they send names in upper case and printable, so a lower-case letter or
// a byte outside printable ASCII makes an entry that none of them reaches,
// and crate-store and the mounted folder take a '/' for the end of a
// sub-directory's name. What crate-store check calls wrong in a listed name.
std::optional<std::string> entry_name_problem(std::string_view name);

// What keeps the name of a file received by a server (file_name as the
// server holds it, blank-padded) from being stored: the rule of a name to
// be saved (stored_name_problem, NameUse::LOADABLE), so that a full
// Kermit's file header stores no name that the host tools cannot reach or
// call wrong (lower case, a '/', a sub-directory's .SD). nullopt when it may
// be stored.
std::optional<std::string> received_name_problem(const StoreName& name);

// The stored name that a host file gets when none is given: the File
// Transfer Utility's offered name (make_default_m100_name) of the path's
// last component, in upper case: its base up to the first '.' (at most nine
// characters) and ".DO", or the file's own type when it is .BA, .CO or .CA
// (the type after the last '.', in any case). Empty for a path that ends in
// no file name ("dir/").
std::string default_stored_name(std::string_view path);

// The default stored name of a host file to save, when it keeps the rules
// of a loadable name and has a base before its '.'; else nullopt with, in
// problem, what is wrong with it, that it was made from the file's name, and
// how to give one: `command` is what takes FILE and then NAME ("m100 save"),
// and a name is suggested (the base cut to six characters).
std::optional<std::string> default_loadable_name(std::string_view path, std::string_view command, std::string& problem);

// True for a name that a pattern matches: '*' stands for any run of
// characters (none too), '?' for any one; every other character for itself,
// upper and lower case alike.
bool name_matches(std::string_view pattern, std::string_view name);
// True when a name holds '*' or '?'.
bool has_wildcard(std::string_view name);

}  // namespace crate
