// The File Transfer Utility: the menu that the PC user opens from the
// command loop, which copies DOS files into the store and stored files out
// to DOS, goes back to the server, or ends the program.
//
// The utility runs inside one pass of the command loop and serves no request
// meanwhile. It may select other store directories while it runs; going back
// to the server restores the directory that was current on entry. It never
// ends the program itself: it tells its caller, which restores the terminal.
#pragma once

#include "utility/utility_context.h"

namespace crate {

class Console;
class Drives;
class Server;

enum class UtilityOutcome {
  RETURN_TO_CRATE,  // choice 3: the server goes on
  EXIT_FROM_CRATE,  // choice 4: the caller ends the program, the screen as it is
};

// The menu loop over the given context.
[[nodiscard]] UtilityOutcome run_transfer_utility(UtilityContext& context);

// The V3.0 utility of a server: its buffer, store, files and banner, the
// ANSI screen on console, and drives. True when the user chose to end the
// program (choice 4), false on return to the server (choice 3).
[[nodiscard]] bool run_transfer_utility(Server& server, Console& console, Drives& drives);

// The same with another screen and profile (the V1.0 utility).
[[nodiscard]] bool run_transfer_utility(Server& server, UtilityScreen& screen, Drives& drives,
                                        const UtilityProfile& profile);

}  // namespace crate
