/*
 * Turns key presses into answers for the utility's questions and puts its error messages on the
 * screen. The profile decides which keys mean back or erase, and the two reading loops test for a
 * back key first, so such a key can't also serve as an answer. A back key and a reported failure
 * both come out as -1, which lets callers leave a dialogue the same way in either case.
 */
#include "utility/dialogue.h"

#include <array>

#include "platform/ascii.h"

namespace crate {

namespace {

bool is_erase_key(const UtilityProfile& profile, std::uint8_t key) {
  return profile.erase_keys.find(static_cast<char>(key)) != std::string_view::npos;
}

}  // namespace

bool is_back_key(const UtilityProfile& profile, std::uint8_t key) {
  return profile.back_keys.find(static_cast<char>(key)) != std::string_view::npos;
}

std::uint8_t upper_case(std::uint8_t key) {
  return key >= 'a' && key <= 'z' ? static_cast<std::uint8_t>(key - 'a' + 'A') : key;
}

void ring_bell(UtilityContext& context) { context.screen.put_text("\a"); }

int prompt_drive(UtilityContext& context) {
  for (;;) {
    const std::uint8_t key = context.screen.read_key();
    if (is_back_key(context.profile, key)) return -1;
    if (key == ENTER_KEY || key == SPACE_KEY) return 0;
    const std::uint8_t letter = upper_case(key);
    // The range ends before 'A' + 16, which is 'Q'. A typed 'c' becomes 'C' and gives 67 - 65 + 1
    // = 3; counting from 1 keeps 0 free for the default drive.
    if (letter >= 'A' && letter < 'A' + DRIVE_COUNT) {
      context.screen.put_char(letter);
      return letter - 'A' + 1;
    }
    ring_bell(context);
  }
}

// The field holds at most NAME_ENTRY_LIMIT characters. Once the last one is
// typed the cursor steps back onto it, so a further key replaces it on the
// screen and in the field; the field then counts all NAME_ENTRY_LIMIT.
int enter_name(UtilityContext& context, std::string_view prompt, NameEntry& text) {
  UtilityScreen& screen = context.screen;
  constexpr std::size_t last = NAME_ENTRY_LIMIT - 1;
  std::array<char, NAME_ENTRY_LIMIT> held{};
  std::size_t count = 0;
  screen.put_text(prompt);
  for (;;) {
    const std::uint8_t key = screen.read_key();
    if (is_back_key(context.profile, key)) return -1;
    if (key == ENTER_KEY) {
      // text is assigned only here, so a back key leaves the caller's value as it was.
      text = NameEntry(std::string_view(held.data(), count));
      return 0;
    }
    if (is_erase_key(context.profile, key)) {
      if (count == 0) {
        screen.put_char(BELL);
        continue;
      }
      if (count <= last) screen.cursor_left();  // a full field has the cursor on its last character
      screen.put_char(' ');
      screen.cursor_left();
      --count;
      continue;
    }
    if (key < FIRST_PRINTABLE || key > LAST_PRINTABLE) {
      screen.put_char(BELL);
      continue;
    }
    // With 28 characters held, the next key goes to index 28 and count becomes 29. Further keys
    // land on index 28 again, so the index stays inside the 29-character array.
    const std::size_t position = count < last ? count : last;
    held[position] = static_cast<char>(upper_case(key));
    screen.put_char(key);
    if (count < last) {
      ++count;
    } else {
      count = NAME_ENTRY_LIMIT;
      screen.cursor_left();
    }
  }
}

NamePrompt name_prompt(const UtilityProfile& profile, std::string_view intro, std::string_view press,
                       std::string_view offered, std::string_view question) {
  NamePrompt prompt(intro);
  // Without offered names, press and offered go unused and the prompt is intro followed by
  // question.
  if (profile.offers_names) {
    prompt.append(press);
    prompt.append("\"");
    prompt.append(offered);
    prompt.append("\", or");
  }
  prompt.append(question);
  return prompt;
}

std::uint8_t show_utility_error(UtilityContext& context, std::string_view message) {
  UtilityScreen& screen = context.screen;
  screen.move_cursor(ERROR_PROMPT_ROW, 0);
  screen.put_text("\aERROR - ");
  screen.put_text(message);
  screen.put_text(",  press any key for menu.\a");
  return screen.read_key();
}

int fail_with_error(UtilityContext& context, std::string_view message) {
  (void)show_utility_error(context, message);
  return -1;
}

}  // namespace crate
