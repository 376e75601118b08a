// Whole host files by path: read back as written, larger than one chunk of
// reading, and paths that cannot be read give an error, never an abort.
#include "platform/host_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fakes/temp_cwd.h"

namespace crate {
namespace {

TEST(HostFileTest, FileReadsBackAsWritten) {
  fakes::TempCwd cwd;
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{29500}, std::size_t{70001}}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    std::string error;
    ASSERT_EQ(write_host_file("file", bytes, error), 0) << error;
    std::vector<std::uint8_t> back{1, 2, 3};
    ASSERT_EQ(read_host_file("file", back, error), 0) << error;
    EXPECT_EQ(back, bytes);
  }
}

TEST(HostFileTest, UnreadablePathIsAnError) {
  fakes::TempCwd cwd;
  std::filesystem::create_directory("folder");
  struct Case {
    const char* path;
    const char* error;
  };
  const Case cases[] = {
      {"absent", "cannot open absent: No such file or directory"},
      {"bell\a", "cannot open bell\\x07: No such file or directory"},  // escaped for the terminal
      {"folder", "cannot read folder: Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::uint8_t> bytes{1, 2, 3};
    std::string error;
    EXPECT_EQ(read_host_file(c.path, bytes, error), -1);
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace
}  // namespace crate
