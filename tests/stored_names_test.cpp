#include "store/stored_names.h"

#include "store/store.h"

#include <gtest/gtest.h>

#include <string>

namespace crate {
namespace {

// A host file without a NAME is stored as the File Transfer Utility offers a
// DOS file: its base up to the first '.', nine characters at most, and .DO;
// programs and spreadsheets keep their type.
TEST(DefaultStoredName, MadeAsTheUtilityOffersOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"notes.txt", "NOTES.DO"},
      {"../README.md", "README.DO"},
      {"/home/u/notes", "NOTES.DO"},
      {"prog.ba", "PROG.BA"},
      {"x/game.CO", "GAME.CO"},
      {"budget.ca", "BUDGET.CA"},
      {"memo.do", "MEMO.DO"},
      {"prog.bas", "PROG.DO"},           // only the types a load asks for are kept
      {"old.v2.ba", "OLD.BA"},           // the base to the first '.', the type after the last
      {"archive.tar.gz", "ARCHIVE.DO"},  // too long, but made as the utility makes it
      {"../CMakeLists.txt", "CMAKELIST.DO"},
      {"a b.txt", "A B.DO"},
      {"notes .txt", "NOTES.DO"},  // blanks at the end of the base dropped
      {".bashrc", ".DO"},
      {"dir/", ""},
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(default_stored_name(path), name);
  }
}

// A made name that keeps no rule is refused with what is wrong, that it was
// made from the file's name, and the command that gives one.
TEST(DefaultStoredName, ARefusedMadeNameSaysHowToGiveOne) {
  struct Case {
    std::string path, name;  // name empty: refused
    std::string said;
  };
  const Case cases[] = {
      {"report.txt", "REPORT.DO", ""},
      {"budget.ca", "BUDGET.CA", ""},
      {"../CMakeLists.txt", "",
       "the stored name 'CMAKELIST.DO' (made from '../CMakeLists.txt', as no NAME was given) is longer than 9 "
       "characters: give it a NAME: m100 save ../CMakeLists.txt CMAKEL.DO"},
      {"longname.ba", "", "give it a NAME: m100 save longname.ba LONGNA.BA"},
      {"my notes.txt", "", "give it a NAME: m100 save 'my notes.txt' MYNOTE.DO"},
      {"it's.txt", "IT'S.DO", ""},
      {".bashrc", "", "'.DO' (made from '.bashrc', as no NAME was given) has nothing before its '.'"},
      {"dir/", "", "no stored name can be made from 'dir/', which names no file"},
      {"caf\xc3\xa9.txt", "",
       "'CAF\\xc3\\xa9.DO' (made from 'caf\\xc3\\xa9.txt', as no NAME was given) holds a "
       "character that is not printable: give it a NAME: m100 save 'caf\\xc3\\xa9.txt' CAF.DO"},
      {"a\nb.txt", "", "give it a NAME: m100 save 'a\\nb.txt' AB.DO"},
      {"  .txt", "", "has nothing before its '.'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string problem;
    const auto made = default_loadable_name(c.path, "m100 save", problem);
    EXPECT_EQ(made.value_or(""), c.name);
    if (c.name.empty()) {
      EXPECT_NE(problem.find(c.said), std::string::npos) << problem;
      EXPECT_EQ(problem.find('\n'), std::string::npos) << problem;
    }
  }
}

TEST(StoredNameProblem, NamesAreQuotedEscaped) {
  const auto problem = stored_name_problem(NameUse::EXISTING, "A\rB.DO");
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(*problem, "the stored name 'A\\rB.DO' holds a character that is not printable");
}

// No save makes a stored name that is a file of the store directory: its
// load would write over that file there. One stored before is still found.
TEST(StoredNameProblem, ASaveMakesNoNameOfAStoreFile) {
  const std::pair<std::string, bool> cases[] = {
      {"DIRY0.DSK", true}, {"DIRYA.DSK", true}, {"IBMPC.D", true},   {"DIRY.DSK", false},
      {"IBMPC.DO", false}, {"IBMPC.B", false},  {"DIRY0.DO", false},
  };
  for (const auto& [name, refused] : cases) {
    SCOPED_TRACE(name);
    const auto problem = stored_name_problem(NameUse::LOADABLE, name);
    EXPECT_EQ(problem.has_value(), refused) << problem.value_or("");
    if (refused) {
      EXPECT_NE(problem->find("is that of a file of the store"), std::string::npos) << *problem;
    }
    EXPECT_FALSE(stored_name_problem(NameUse::EXISTING, name).has_value());
  }
}

// One rule for every name: what check calls wrong in a listed name
// (entry_name_problem) no name of a user's or of a received file may hold,
// for any use; and a received name is stored only as a save's name.
TEST(StoredNameProblem, WhatCheckCallsWrongNoNameMayHold) {
  struct Case {
    const char* name;
    const char* said;  // part of every use's problem
  };
  const Case cases[] = {
      {"X/Y.DO", "holds a '/', which the host tools take for the end of a sub-directory's name"},
      {"/.DO", "holds a '/'"},
      {"low.do", "holds a lower-case letter"},
      {"A\x01.DO", "holds a character that is not printable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(entry_name_problem(c.name).has_value());
    for (const NameUse use : {NameUse::EXISTING, NameUse::LOADABLE, NameUse::SUBDIRECTORY}) {
      const auto problem = stored_name_problem(use, c.name);
      ASSERT_TRUE(problem.has_value());
      EXPECT_NE(problem->find(c.said), std::string::npos) << *problem;
    }
    EXPECT_TRUE(received_name_problem(padded_name(c.name)).has_value());
  }
  EXPECT_EQ(*entry_name_problem("A/B.DO"),
            "holds a '/', which the host tools take for the end of a sub-directory's name (SUB.SD/NAME)");
  const std::pair<std::string, bool> received[] = {
      {"NOTES.DO", false}, {"PROG.BA", false}, {"X.SD", true},     {"README", true},
      {"DIRY0.DSK", true}, {"A/B.DO", true},   {"notes.do", true},
  };
  for (const auto& [name, refused] : received) {
    SCOPED_TRACE(name);
    EXPECT_EQ(received_name_problem(padded_name(name)).has_value(), refused);
  }
}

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
