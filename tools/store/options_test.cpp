// crate-store's command line and the names it takes, as tables.
#include "options.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace crate::store_tool {
namespace {

// Splits at white space alone, without quoting, so a row can hold neither an empty argument nor
// one with a blank in it. The empty line gives no arguments at all, and the blank at the end of
// "export budget.ca - " adds none. Tests that need such arguments build the vector themselves.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

// One command line and what the parse must leave in Options. When result is -1 the later fields
// are only fillers, since the loop stops before it compares them.
struct LineCase {
  std::string line;
  int result;
  Verb verb;
  std::string subdirectory;
  std::string name;
  std::string file;
  std::string store;
};

// Each good row pins the verb, both halves of the stored path, the host file and the store
// together, so a default that slips into the wrong field shows up. Stored names come out in upper
// case while host files keep the case typed: "put x.txt work.sd/memo.do" gives WORK.SD and
// MEMO.DO, but x.txt.
TEST(CrateStoreOptions, CommandLinesAsTheToolTakesThem) {
  const LineCase cases[] = {
      {"ls", 0, Verb::LS, "", "", "", "."},
      {"--store /srv/m100 ls", 0, Verb::LS, "", "", "", "/srv/m100"},
      {"ls --store=/srv/m100", 0, Verb::LS, "", "", "", "/srv/m100"},
      {"ls work.sd", 0, Verb::LS, "", "WORK.SD", "", "."},
      {"get notes.do", 0, Verb::GET, "", "NOTES.DO", "NOTES.DO", "."},
      {"get notes.do -", 0, Verb::GET, "", "NOTES.DO", "-", "."},
      {"get work.sd/memo.do out.txt", 0, Verb::GET, "WORK.SD", "MEMO.DO", "out.txt", "."},
      {"put report.txt", 0, Verb::PUT, "", "REPORT.DO", "report.txt", "."},
      {"put dir/prog.ba", 0, Verb::PUT, "", "PROG.BA", "dir/prog.ba", "."},
      {"put game.co", 0, Verb::PUT, "", "GAME.CO", "game.co", "."},
      {"put notes", 0, Verb::PUT, "", "NOTES.DO", "notes", "."},
      {"put - memo.do", 0, Verb::PUT, "", "MEMO.DO", "-", "."},
      {"put x.txt work.sd/memo.do", 0, Verb::PUT, "WORK.SD", "MEMO.DO", "x.txt", "."},
      {"rm memo.do", 0, Verb::RM, "", "MEMO.DO", "", "."},
      {"rm work.sd/odd", 0, Verb::RM, "WORK.SD", "ODD", "", "."},
      {"mkdir work.sd", 0, Verb::MKDIR, "", "WORK.SD", "", "."},
      {"rmdir work.sd", 0, Verb::RMDIR, "", "WORK.SD", "", "."},
      {"export budget.ca", 0, Verb::EXPORT_SHEET, "", "BUDGET.CA", "BUDGET.VC", "."},
      {"export my-pl.ca", 0, Verb::EXPORT_SHEET, "", "MY-PL.CA", "MY.VC", "."},
      {"export budget.ca - ", 0, Verb::EXPORT_SHEET, "", "BUDGET.CA", "-", "."},
      {"init", 0, Verb::INIT, "", "", "", "."},
      {"check", 0, Verb::CHECK, "", "", "", "."},
      {"-- repair", 0, Verb::REPAIR, "", "", "", "."},
      // usage errors
      {"", -1, Verb::LS, "", "", "", "."},
      {"list", -1, Verb::LS, "", "", "", "."},
      {"--frob ls", -1, Verb::LS, "", "", "", "."},
      {"ls --store", -1, Verb::LS, "", "", "", "."},
      {"--store= ls", -1, Verb::LS, "", "", "", "."},
      {"get", -1, Verb::LS, "", "", "", "."},
      {"get a.do b c", -1, Verb::LS, "", "", "", "."},
      {"check now", -1, Verb::LS, "", "", "", "."},
      {"put -", -1, Verb::LS, "", "", "", "."},
      {"put longname.txt", -1, Verb::LS, "", "", "", "."},         // LONGNAME.DO has ten characters
      {"put notes.txt notes.txt", -1, Verb::LS, "", "", "", "."},  // no load reads back a .T
      {"put notes.txt notes", -1, Verb::LS, "", "", "", "."},
      {"put notes.txt notes.", -1, Verb::LS, "", "", "", "."},
      {"put a.txt nine.chars.do", -1, Verb::LS, "", "", "", "."},
      {"put a.txt x.d.sd", -1, Verb::LS, "", "", "", "."},  // a kill would take it for a sub-directory
      {"mkdir work", -1, Verb::LS, "", "", "", "."},
      {"rmdir notes.do", -1, Verb::LS, "", "", "", "."},
      {"export notes.do", -1, Verb::LS, "", "", "", "."},
      {"get a/b/c.do", -1, Verb::LS, "", "", "", "."},
      {"get toolongname/a.do", -1, Verb::LS, "", "", "", "."},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.line);
    // A new Options for each row: the expected "." and empty strings are the defaults, and a value
    // left by the row before would hide or fake a failure.
    Options options;
    std::string problem;
    // ASSERT ends the whole test at the first wrong result, because the fields mean nothing after
    // a parse that went the other way. The trace above names the row.
    ASSERT_EQ(parse_options(words(c.line), options, problem), c.result);
    // A usage error has to say what is wrong; the wording is left open here, and so is the state
    // of options.
    if (c.result != 0) {
      EXPECT_FALSE(problem.empty());
      continue;
    }
    EXPECT_EQ(options.verb, c.verb);
    EXPECT_EQ(options.path.subdirectory, c.subdirectory);
    EXPECT_EQ(options.path.name, c.name);
    EXPECT_EQ(options.file, c.file);
    EXPECT_EQ(options.store, c.store);
  }
}

// The options of mount are accepted before its mount point and refused with other commands. Both
// spellings of -o are taken, and each use adds one element in order: "-o allow_other -oro,noatime"
// gives two strings, the second still holding its comma.
TEST(CrateStoreOptions, MountTakesItsOwnOptions) {
  struct Case {
    std::string line;
    int result;
    bool foreground;
    bool read_only;
    std::vector<std::string> fuse_options;
  };
  const Case cases[] = {
      {"mount /mnt/m100", 0, false, false, {}},
      {"--store /srv/m100 mount -f /mnt/m100", 0, true, false, {}},
      {"mount --foreground --read-only /mnt/m100", 0, true, true, {}},
      {"mount -o allow_other -oro,noatime /mnt/m100", 0, false, false, {"allow_other", "ro,noatime"}},
      {"mount", -1, false, false, {}},
      {"mount a b", -1, false, false, {}},
      {"mount /mnt/m100 -o", -1, false, false, {}},
      {"ls -f", -1, false, false, {}},  // an option of mount only
      {"put --read-only a.txt A.DO", -1, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Options options;
    std::string problem;
    ASSERT_EQ(parse_options(words(c.line), options, problem), c.result) << problem;
    if (c.result != 0) continue;
    EXPECT_EQ(options.verb, Verb::MOUNT);
    // The mount point is no column of the table, so a row added with result 0 must mount on
    // /mnt/m100 too.
    EXPECT_EQ(options.file, "/mnt/m100");
    EXPECT_EQ(options.foreground, c.foreground);
    EXPECT_EQ(options.read_only, c.read_only);
    EXPECT_EQ(options.fuse_options, c.fuse_options);
  }
  // umount has its mount point in the same field, file, as mount does.
  Options options;
  std::string problem;
  ASSERT_EQ(parse_options(words("umount /mnt/m100"), options, problem), 0);
  EXPECT_EQ(options.verb, Verb::UMOUNT);
  EXPECT_EQ(options.file, "/mnt/m100");
}

// Help and version win over what else is wrong with the line: "--help" names no command and "frob
// --version" an unknown one, yet both give 0. A caller therefore has to look at these two flags
// before it acts on the verb.
TEST(CrateStoreOptions, HelpAndVersionStopTheParse) {
  for (const std::string line : {"--help", "-h", "ls --help", "--version", "frob --version"}) {
    SCOPED_TRACE(line);
    Options options;
    std::string problem;
    ASSERT_EQ(parse_options(words(line), options, problem), 0);
    // Either flag passes, so this does not tell a mix-up of the two apart.
    EXPECT_TRUE(options.help || options.version);
  }
}

// The help names each command's words as the command takes them: a FILE
// that may be '-' for standard output says so.
TEST(CrateStoreOptions, TheHelpShowsWhereStandardOutputIsTaken) {
  // The searches include the blanks around the words, so a change to the layout of the help can
  // fail here as well as a change of its text.
  const std::string usage = USAGE;
  EXPECT_NE(usage.find("  get NAME [FILE|-]"), std::string::npos);
  EXPECT_NE(usage.find("  export NAME.CA [FILE|-] "), std::string::npos) << usage;
}

TEST(CrateStoreOptions, MaxSetsTheLargestFileTheServersLoad) {
  // No value stands for a usage error, which keeps it apart from the accepted size 0. The bounds
  // are tried from both sides: 65535 is taken and 65536 refused. In "--max ls" the word ls is used
  // up as the value and is no number.
  const std::pair<std::string, std::optional<std::size_t>> cases[] = {
      {"ls", 29500},
      {"--max 24576 ls", 24576},
      {"ls --max=65535", 65535},
      {"--max 0 ls", 0},
      {"--max ls", std::nullopt},
      {"--max=65536 ls", std::nullopt},
      {"--max=-1 ls", std::nullopt},
      {"--max= ls", std::nullopt},
      {"--max 1k ls", std::nullopt},
  };
  for (const auto& [line, size] : cases) {
    SCOPED_TRACE(line);
    Options options;
    std::string problem;
    // Tests whether a size is expected, not whether it is zero, so the row with 0 still has to
    // parse.
    ASSERT_EQ(parse_options(words(line), options, problem), size ? 0 : -1) << problem;
    if (size) {
      EXPECT_EQ(options.max_file_size, *size);
    }
  }
}

// The "--" here follows the command, and what comes after it is taken as plain arguments although
// it begins with '-'. The same marker before the command is tried by the "-- repair" row above.
TEST(CrateStoreOptions, AFileNamedLikeAnOptionFollowsTheEndOfOptions) {
  Options options;
  std::string problem;
  ASSERT_EQ(parse_options({"put", "--", "-notes.txt", "NOTES.DO"}, options, problem), 0) << problem;
  EXPECT_EQ(options.file, "-notes.txt");
}

struct NameCase {
  std::string text;
  NameUse use;
  std::string name;  // empty: refused
};

// The same text can pass for one use and fail for another: NameUse::EXISTING lets odd names
// through so that what is already stored can be reached, as with ODD and A.B.SD, while LOADABLE is
// stricter. The length limit shows in 123456.DO, nine characters and taken, against 1234567.DO,
// ten and refused.
TEST(CrateStoreNames, StoredNamesKeepTheStoresRules) {
  const NameCase cases[] = {
      {"notes.do", NameUse::LOADABLE, "NOTES.DO"},
      {"PROG.BA", NameUse::LOADABLE, "PROG.BA"},
      {"a.c", NameUse::LOADABLE, "A.C"},
      {"123456.DO", NameUse::LOADABLE, "123456.DO"},
      {"NOTES.DO  ", NameUse::LOADABLE, "NOTES.DO"},  // the padding of a stored name
      {"MY DOC.DO", NameUse::LOADABLE, "MY DOC.DO"},  // blanks inside stay, as in the utility
      {"1234567.DO", NameUse::LOADABLE, ""},
      {"NOTES.TX", NameUse::LOADABLE, ""},
      {"NOTES", NameUse::LOADABLE, ""},
      {".DO", NameUse::LOADABLE, ".DO"},     // the server stores and loads it too
      {" NOTES.DO", NameUse::EXISTING, ""},  // a leading blank marks a free entry
      {"", NameUse::EXISTING, ""},
      {"A\tB.DO", NameUse::EXISTING, ""},
      {"caf\xc3\xa9.do", NameUse::EXISTING, ""},
      {"ODD", NameUse::EXISTING, "ODD"},
      {"LOST01.DO", NameUse::EXISTING, "LOST01.DO"},
      {"work.sd", NameUse::SUBDIRECTORY, "WORK.SD"},
      {"WORK", NameUse::SUBDIRECTORY, ""},
      {"WORK.S", NameUse::SUBDIRECTORY, ""},
      {"A.B.SD", NameUse::LOADABLE, ""},  // a kill would take it for a sub-directory
      {"A.B.SD", NameUse::EXISTING, "A.B.SD"},
      {"WORK.SD/X.DO", NameUse::EXISTING, ""},  // a path is no name
      // No put makes the name of a file of the store directory; one there is found.
      {"diry0.dsk", NameUse::LOADABLE, ""},
      {"IBMPC.D", NameUse::LOADABLE, ""},
      {"IBMPC.D", NameUse::EXISTING, "IBMPC.D"},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::string name;
    std::string problem;
    const int result = parse_stored_name(c.text, c.use, name, problem);
    // The empty name column doubles as the expected result, so no row can ask for an empty name to
    // be accepted.
    EXPECT_EQ(result, c.name.empty() ? -1 : 0) << problem;
    if (result == 0) {
      EXPECT_EQ(name, c.name);
    } else {
      EXPECT_FALSE(problem.empty());
    }
  }
}

// A put without a NAME stores under the name the File Transfer Utility
// offers for the host file; one that keeps no rule is a usage error.
TEST(CrateStoreNames, APutWithoutANameTakesTheUtilitysOfferedName) {
  // The directories of the path are dropped and the name is cut at its first dot: v.2.txt gives
  // V.DO. The types ba, co and ca are kept, and the others here become DO. An empty second string
  // means a usage error.
  const std::pair<std::string, std::string> cases[] = {
      {"report.txt", "REPORT.DO"},
      {"/home/u/notes", "NOTES.DO"},
      {"a/b/prog.ba", "PROG.BA"},
      {"x.co", "X.CO"},
      {"sheet.ca", "SHEET.CA"},
      {"v.2.txt", "V.DO"},
      // LONGNAME.DO, ARCHIVE.DO and MY NOTES.DO are longer than 9 characters.
      {"longname.txt", ""},
      {"archive.tar.gz", ""},
      {"my notes.txt", ""},
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    Options options;
    std::string problem;
    // The path goes in as one element and not through words(), which would split "my notes.txt"
    // into a host file and a NAME.
    const int result = parse_options({"put", path}, options, problem);
    EXPECT_EQ(result, name.empty() ? -1 : 0) << problem;
    if (result == 0) {
      EXPECT_EQ(options.path.name, name);
    } else {
      // The user never typed the name that is refused, so the message must say where it came from
      // and how to give another.
      EXPECT_NE(problem.find("as no NAME was given"), std::string::npos) << problem;
      EXPECT_NE(problem.find("give it a NAME: crate-store put "), std::string::npos) << problem;
    }
  }
}

}  // namespace
}  // namespace crate::store_tool
