// End-to-end tests on a store that crate3-com1 serves: the fixture that starts
// the server in a fresh store directory (its COM1 published there), and the
// store's listing over the line.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness_posix.h"

namespace crate::e2e {

// The names that `m100 [options] dir` lists in directory; a failure of the
// test when m100 fails.
inline std::set<std::string> listed_names(const std::filesystem::path& directory,
                                          std::vector<std::string> options = {}) {
  options.push_back("dir");
  const ProgramRun run = m100(directory, options);
  EXPECT_EQ(run.status, 0) << run.err;
  std::set<std::string> names;
  std::istringstream lines(run.out);
  for (std::string name; std::getline(lines, name);) names.insert(name);
  return names;
}

class ServedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    put_line_config(store());
    server = std::make_unique<ServerProcess>("crate3-com1", store());
    ASSERT_TRUE(server->wait_for_link()) << server->screen();
  }

  const std::filesystem::path& store() const { return directory.path(); }

  TemporaryDirectory directory;
  std::unique_ptr<ServerProcess> server;
};

}  // namespace crate::e2e
