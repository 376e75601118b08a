// Menu choice 2: a stored Model 100 file copied out to a DOS file. A
// document file (".DO") is copied byte for byte and offered as ".TXT"; a
// spreadsheet (".CA") is converted to VisiCalc text and offered as ".VC".
// The store is only read here: a DOS name that would replace one of its files
// (DIRY?.DSK, FILE??.DSK, CTRL.MDM, IBMPC.D on the default drive, or on a
// drive that leads back to it) cannot be created.
#pragma once

#include <string_view>

#include "platform/fixed_text.h"
#include "utility/utility_context.h"

namespace crate {

// The offered DOS name: the stored name's base letters and digits (or
// "DEFAULT"), ".TXT" or ".VC"; room for a drive prefix in front.
using OfferedDosName = FixedText<2 + NAME_SIZE + 4>;

// Runs the whole dialogue; every path ends back at the menu.
void transfer_store_to_dos(UtilityContext& context);

// The offered DOS name for the entry at current_slot; export_as_visicalc is
// set when the character after the name's first '.' is not 'D'.
OfferedDosName make_default_dos_name(const UtilityContext& context, bool& export_as_visicalc);
// The same for a stored name (its nine characters, or fewer).
OfferedDosName offered_dos_name(std::string_view name, bool& export_as_visicalc);

// Reads the data file named by data_file_name into the file buffer. Gives
// 0, or -1 after the error prompt; a byte count larger than the file buffer
// is "cant read file data" and nothing of the data is read.
[[nodiscard]] int read_store_file(UtilityContext& context);

}  // namespace crate
