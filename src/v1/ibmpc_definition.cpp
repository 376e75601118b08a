/*
 * Fills a definition record with the screen size and two key tables.
 */
#include "v1/ibmpc_definition.h"

namespace crate {

TerminalDefinition ibmpc_definition() {
  TerminalDefinition definition;
  definition.rows() = TERM_SCREEN_ROWS;
  definition.columns() = 80;
  for (int entry = 0; entry < KEY_MAP_BUILT_IN; ++entry) {
    definition.set_key(entry, BUILT_IN_KEYS[static_cast<std::size_t>(entry)]);
  }
  // Each key carries its own entry, so the table's order does not matter.
  for (const IbmpcKey& key : IBMPC_KEYS) definition.set_key(key.entry, key.scan_code);
  return definition;
}

}  // namespace crate
