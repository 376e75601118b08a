// Decimal numbers and process numbers read back from the names and records
// that CRATE writes, and whether a process of a number still runs.
#include "platform/process_posix.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string_view>

#include "fakes/dead_pid.h"

namespace crate {
namespace {

TEST(ProcessPosixTest, OnlyTheFormWrittenGivesANumber) {
  struct Case {
    std::string_view text;
    std::optional<long long> decimal;  // at most UINT_MAX
    std::optional<pid_t> pid;
  };
  const Case cases[] = {
      {"7", 7, 7},
      {"2147483647", INT_MAX, INT_MAX},
      {"2147483648", 2147483648LL, std::nullopt},  // past an int: no process number
      {"4294967295", UINT_MAX, std::nullopt},
      {"4294967296", std::nullopt, std::nullopt},
      {"99999999999", std::nullopt, std::nullopt},  // more digits than an int or unsigned has
      {"0", 0, std::nullopt},
      {"07", std::nullopt, std::nullopt},
      {"00", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-7", std::nullopt, std::nullopt},
      {"+7", std::nullopt, std::nullopt},
      {" 7", std::nullopt, std::nullopt},
      {"7\n", std::nullopt, std::nullopt},
      {"1a", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decimal_number(c.text, UINT_MAX), c.decimal);
    EXPECT_EQ(process_number(c.text), c.pid);
  }
  EXPECT_EQ(decimal_number("8", 7), std::nullopt) << "past the largest asked for";
}

TEST(ProcessPosixTest, OnlyAnEndedProcessIsGone) {
  EXPECT_TRUE(process_gone(fakes::dead_pid()));
  EXPECT_FALSE(process_gone(::getpid()));
  EXPECT_FALSE(process_gone(1)) << "the first process runs as long as the system";
}

}  // namespace
}  // namespace crate
