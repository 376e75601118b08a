// The BIOS keyboard of the V1.0 program: keystrokes with scan code and
// character, a test for a waiting key, and the discard of the type-ahead.
#pragma once

#include "platform/pc_key.h"

namespace crate {

class PcKeyboard {
 public:
  virtual ~PcKeyboard() = default;

  // Waits for the next keystroke.
  virtual PcKey read_key() = 0;
  // True when a keystroke is waiting; it stays waiting.
  virtual bool key_waiting() = 0;
  // Drops every keystroke typed so far.
  virtual void discard_keys() = 0;
  // True once no keystroke can come any more (the host console's input has
  // ended); a keyboard that cannot end keeps this default.
  virtual bool input_ended() const { return false; }
};

}  // namespace crate
