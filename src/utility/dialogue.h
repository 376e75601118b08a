// The small pieces of dialogue that the whole File Transfer Utility shares:
// the drive question, the line entry of a name, the error prompt, and the
// key rules (the back keys, letters taken in upper case, the bell).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/fixed_text.h"
#include "utility/utility_context.h"

namespace crate {

inline constexpr std::size_t NAME_ENTRY_LIMIT = 29;  // characters the line entry keeps
inline constexpr int ERROR_PROMPT_ROW = 23;
inline constexpr std::uint8_t ENTER_KEY = 13;
inline constexpr std::uint8_t SPACE_KEY = 32;
inline constexpr int DRIVE_COUNT = 16;           // A: to P:
inline constexpr std::size_t PROMPT_SIZE = 160;  // characters of a name question

using NameEntry = FixedText<NAME_ENTRY_LIMIT>;
using NamePrompt = FixedText<PROMPT_SIZE>;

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

// The question before a name entry: intro, then (where the profile offers
// names) press, the offered name in quotes and ", or", then question.
NamePrompt name_prompt(const UtilityProfile& profile, std::string_view intro, std::string_view press,
                       std::string_view offered, std::string_view question);

// Shows "ERROR - " and the message on the error row, rings the bell and
// waits for a key, which it gives; callers go back to the menu.
std::uint8_t show_utility_error(UtilityContext& context, std::string_view message);
// The same for a step that fails: gives -1 once the key is read.
int fail_with_error(UtilityContext& context, std::string_view message);

}  // namespace crate
