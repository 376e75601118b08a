// The small pieces of dialogue that the whole File Transfer Utility shares:
// the drive question, the line entry of a name, the error prompt, and the
// key rules (the back keys, letters taken in upper case, the bell).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "utility/fixed_text.h"
#include "utility/utility_context.h"

namespace crate {

inline constexpr std::size_t NAME_ENTRY_LIMIT = 29;  // characters the line entry keeps
inline constexpr int ERROR_PROMPT_ROW = 23;
inline constexpr std::uint8_t ENTER_KEY = 13;
inline constexpr std::uint8_t SPACE_KEY = 32;
inline constexpr int DRIVE_COUNT = 16;  // A: to P:

using NameEntry = FixedText<NAME_ENTRY_LIMIT>;

// True for a key that takes the user back to the menu.
bool is_back_key(const UtilityProfile& profile, std::uint8_t key);
// A lower-case letter as its upper-case form; any other key unchanged.
std::uint8_t upper_case(std::uint8_t key);
// The bell after a key that does not fit the question.
void ring_bell(UtilityContext& context);

// Reads keys until one answers "What drive ...": 0 for the default drive
// (Enter or Space, not echoed), 1..16 for A..P (echoed in upper case), -1
// for a back key. Other keys ring the bell.
[[nodiscard]] int prompt_drive(UtilityContext& context);

// Writes prompt, then reads a line of at most NAME_ENTRY_LIMIT characters
// into text, letters in upper case (echoed as typed). Gives 0 at Enter (an
// empty entry gives an empty text), -1 for a back key.
[[nodiscard]] int enter_name(UtilityContext& context, std::string_view prompt, NameEntry& text);

// Shows "ERROR - " and the message on the error row, rings the bell and
// waits for a key, which it gives; callers go back to the menu.
std::uint8_t show_utility_error(UtilityContext& context, std::string_view message);

}  // namespace crate
