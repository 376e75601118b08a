// Whether a process of a number that CRATE wrote down still runs.
#include "platform/process_posix.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "fakes/dead_pid.h"

namespace crate {
namespace {

TEST(ProcessPosixTest, OnlyAnEndedProcessIsGone) {
  EXPECT_TRUE(process_gone(fakes::dead_pid()));
  EXPECT_FALSE(process_gone(::getpid()));
  EXPECT_FALSE(process_gone(1)) << "the first process runs as long as the system";
}

}  // namespace
}  // namespace crate
