#include "store/stored_names.h"

#include <gtest/gtest.h>

namespace crate {
namespace {

TEST(StoredNamesTest, PatternsMatchAsAKermitServerMatchesThem) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"*.DO", "NOTES.DO", true},
      {"*.DO", "NOTES.BA", false},
      {"*.do", "NOTES.DO", true},
      {"*", "X", true},
      {"*", "", true},
      {"?", "", false},
      {"N?TES.DO", "NOTES.DO", true},
      {"N?TES.DO", "NTES.DO", false},
      {"*S.D*", "NOTES.DO", true},
      {"A*B*C", "AXBYC", true},
      {"A*B*C", "AXBYCZ", false},
      {"**", "AB", true},
      {"NOTES.DO", "NOTES.DO", true},
      {"NOTES.DO", "NOTES.DOX", false},
      {"", "", true},
      {"", "A", false},
      {"*A", "BBBBBBBBA", true},
      {"*A", "BBBBBBBBB", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(name_matches(c.pattern, c.name), c.matches);
  }
  EXPECT_TRUE(has_wildcard("*.DO"));
  EXPECT_TRUE(has_wildcard("A?.DO"));
  EXPECT_FALSE(has_wildcard("A.DO"));
}

}  // namespace
}  // namespace crate
