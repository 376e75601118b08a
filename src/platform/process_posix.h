// Process numbers in the names and records that CRATE leaves in a directory
// (a temporary file's writer, the server of a published link), read back
// from text, and whether the process of such a number still runs. The text
// is trusted for nothing: all but the exact form written gives no number.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string_view>

namespace crate {

inline constexpr std::size_t MAX_DECIMAL_DIGITS = 10;  // as many as an int or unsigned may need

// The number written in decimal as std::to_string writes it (no sign, no
// leading zero), at most `largest` (which fits in MAX_DECIMAL_DIGITS digits);
// nullopt for anything else.
std::optional<long long> decimal_number(std::string_view digits, long long largest);

// A process number written so: from 1 to INT_MAX; nullopt for anything else.
std::optional<pid_t> process_number(std::string_view digits);

// True only when no process of that number exists (one that runs under
// another user still counts as running).
bool process_gone(pid_t pid);

}  // namespace crate
