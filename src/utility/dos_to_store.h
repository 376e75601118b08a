// Menu choice 1: an ordinary DOS file copied into a store directory as a
// Model 100 document file (".DO"). The file is read whole into the file
// buffer up to its first end-of-file byte (26, which is kept), and stored
// unchanged. A DOS file is never changed or deleted here.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/fixed_text.h"
#include "store/stored_names.h"
#include "utility/utility_context.h"

namespace crate {

inline constexpr std::uint8_t END_OF_FILE_BYTE = 26;

// Runs the whole dialogue; every path ends back at the menu.
void transfer_dos_to_store(UtilityContext& context);

// Reads the DOS file into the file buffer up to and including its first 26
// (one is put after the last byte when the file has none) and sets the byte
// count. Gives 0, or -1 after the error prompt ("cant open file", "cant read
// file", "file too big" beyond the profile's dos_file_limit).
[[nodiscard]] int read_dos_file(UtilityContext& context, std::string_view dos_name);

// Checks a typed name (an empty or blank one takes the offered name) and
// fills the request's file_name with the base and ".DO", blank-padded.
// Gives 0, or -1 when the name is not acceptable.
[[nodiscard]] int validate_m100_name(std::string_view typed, std::string_view offered, CurrentRequest& request);

// Stores the file buffer under the request's file_name in the current
// directory, reusing an entry of that name. Gives 0, or -1 after the error
// prompt.
[[nodiscard]] int write_store_file(UtilityContext& context);

}  // namespace crate
