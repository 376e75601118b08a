#include "utility/transfer_utility.h"

#include "core/server.h"
#include "core/server_screen.h"
#include "utility/dialogue.h"
#include "utility/dos_to_store.h"
#include "utility/store_to_dos.h"

namespace crate {

namespace {

void show_menu(UtilityContext& context) {
  UtilityScreen& screen = context.screen;
  screen.clear_screen();
  screen.put_text("\n        File Transfer Utility\n\n\r");
  screen.put_text(context.profile.menu_choice_1);
  screen.put_text(context.profile.menu_choice_2);
  screen.put_text("3 - Return to CRATE\n\n\r");
  screen.put_text("4 - Exit from CRATE\n\n\n\r");
  screen.put_text("Which is your choice? ");
}

// Puts the server's selected directory back: its letter in both name
// templates, and the sub-directory's entry that the server's changes check.
UtilityOutcome return_to_crate(UtilityContext& context, const StoreSelection& saved_selection) {
  context.store.restore_selection(saved_selection);
  context.server_screen.show_banner();
  return UtilityOutcome::RETURN_TO_CRATE;
}

}  // namespace

UtilityOutcome run_transfer_utility(UtilityContext& context) {
  const StoreSelection saved_selection = context.store.selection();
  for (;;) {
    show_menu(context);
    const std::uint8_t key = context.screen.read_key();
    // With the keyboard's input ended (a pipe, a closed terminal) no one is
    // left to choose: the server goes on serving, as after choice 3.
    if (context.screen.input_ended()) return return_to_crate(context, saved_selection);
    switch (key) {
      case '1':
        context.screen.put_char(key);
        transfer_dos_to_store(context);
        break;
      case '2':
        context.screen.put_char(key);
        transfer_store_to_dos(context);
        break;
      case '3': return return_to_crate(context, saved_selection);
      case '4': return UtilityOutcome::EXIT_FROM_CRATE;
      default: ring_bell(context); break;
    }
  }
}

bool run_transfer_utility(Server& server, UtilityScreen& screen, Drives& drives, const UtilityProfile& profile) {
  UtilityContext context{profile, screen, server.buffer, server.store, server.files, drives, server.screen};
  return run_transfer_utility(context) == UtilityOutcome::EXIT_FROM_CRATE;
}

bool run_transfer_utility(Server& server, Console& console, Drives& drives) {
  AnsiUtilityScreen screen(console);
  return run_transfer_utility(server, screen, drives, V3_UTILITY);
}

}  // namespace crate
