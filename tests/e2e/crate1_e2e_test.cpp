// The real crate1 on a pseudo-terminal: a store shared with crate3-com1, the
// File Transfer Utility driven through crate1's console, and a file longer
// than crate1's buffer. crate1 draws its emulated PC screen with ANSI
// sequences, so the console bytes are played back onto a grid of 25 rows of
// 80 cells before the texts are looked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

#include "e2e/harness_posix.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int ROWS = 25;
constexpr int COLUMNS = 80;

// The host terminal as the renderer drives it: cursor positions, erase of
// the whole screen, colours (ignored), UTF-8 glyphs (a non-ASCII glyph shows
// as '?'), CR and LF for what is written before the screen is taken over.
class PlayedScreen {
 public:
  // watched: a text looked for on a row at every cursor move during the
  // playback, for what the screen showed only for a while.
  explicit PlayedScreen(std::string_view bytes, std::pair<int, std::string_view> watched = {-1, {}})
      : watched_(watched) {
    clear();
    for (std::size_t i = 0; i < bytes.size(); ++i) i = take(bytes, i);
    look_at_watched_row();
  }
  // Whether the watched row held the watched text at some time.
  bool watched_seen() const { return watched_seen_; }
  std::string row(int r) const { return rows_[static_cast<std::size_t>(r)]; }
  bool holds(std::string_view text) const { return count(text) > 0; }
  // Rows that hold text.
  int count(std::string_view text) const {
    int n = 0;
    for (const std::string& r : rows_) n += r.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  // The row that holds text, -1 when none does.
  int row_of(std::string_view text) const {
    for (int r = 0; r < ROWS; ++r) {
      if (row(r).find(text) != std::string::npos) return r;
    }
    return -1;
  }
  bool blank() const { return count(std::string(COLUMNS, ' ')) == ROWS; }
  std::string dump() const {
    std::string all;
    for (const std::string& r : rows_) all += r + "|\n";
    return all;
  }

 private:
  void clear() { rows_.fill(std::string(COLUMNS, ' ')); }
  void look_at_watched_row() {
    if (watched_.first >= 0 && row(watched_.first).find(watched_.second) != std::string::npos) watched_seen_ = true;
  }
  void put(char c) {
    if (row_ < ROWS && column_ < COLUMNS) rows_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(column_)] = c;
    ++column_;
  }
  // Takes the byte at i (and what belongs to it); gives the index of the last byte taken.
  std::size_t take(std::string_view bytes, std::size_t i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte == 27 && i + 1 < bytes.size() && bytes[i + 1] == '[') return take_sequence(bytes, i + 2);
    if (byte == '\r') column_ = 0;
    if (byte == '\n') row_ = std::min(row_ + 1, ROWS - 1);
    if (byte >= 32 && byte < 127) put(static_cast<char>(byte));
    if (byte >= 0xC0) {
      put('?');
      while (i + 1 < bytes.size() && (static_cast<unsigned char>(bytes[i + 1]) & 0xC0) == 0x80) ++i;
    }
    return i;
  }
  std::size_t take_sequence(std::string_view bytes, std::size_t i) {
    std::array<int, 2> numbers{0, 0};
    std::size_t n = 0;
    for (; i < bytes.size(); ++i) {
      const char c = bytes[i];
      if (c >= '0' && c <= '9') {
        if (n < numbers.size()) numbers[n] = numbers[n] * 10 + (c - '0');
      } else if (c == ';') {
        ++n;
      } else {
        break;
      }
    }
    if (i >= bytes.size()) return i;
    if (bytes[i] == 'H') {
      look_at_watched_row();
      row_ = std::clamp(numbers[0], 1, ROWS) - 1;
      column_ = std::clamp(numbers[1], 1, COLUMNS) - 1;
    }
    if (bytes[i] == 'J' && numbers[0] == 2) clear();
    return i;
  }

  std::array<std::string, ROWS> rows_;
  std::pair<int, std::string_view> watched_;
  bool watched_seen_ = false;
  int row_ = 0;
  int column_ = 0;
};

// The letter of the browser's line that shows name ("  C - REPORT   TXT"), in
// lower case as a user may type it.
char letter_of(const PlayedScreen& screen, std::string_view name) {
  const int r = screen.row_of(name);
  return r < 0 ? '?' : static_cast<char>(screen.row(r)[2] - 'A' + 'a');
}

std::string text_of(std::size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) text += "Line " + std::to_string(line) + " of the Model 100 file\r\n";
  text.resize(size);
  return text;
}

// One store directory that crate1 and crate3-com1 take turns on.
class SharedStore : public ::testing::Test {
 protected:
  void SetUp() override {
    put_line_config(store());
    fs::copy_file(program_path("IBMPC.D"), store() / "IBMPC.D");
  }

  const fs::path& store() const { return directory.path(); }

  // Ends the server that runs (if one does) and starts program on the store;
  // with piped_input, its keys come from a pipe (ServerProcess::end_input).
  void start(std::string_view program, bool piped_input = false) {
    server.reset();
    server = std::make_unique<ServerProcess>(program, store(), std::vector<std::string>{}, piped_input);
    ASSERT_TRUE(server->wait_for_link()) << program << ": " << server->screen();
  }

  std::string ok(const std::vector<std::string>& arguments) {
    const ProgramRun run = m100(store(), arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  }
  void save(const std::string& name, const std::string& bytes) {
    write_file(host.path() / "in.bin", bytes);
    ok({"save", (host.path() / "in.bin").string(), name});
  }
  std::string load(const std::string& name) {
    ok({"load", name, (host.path() / "out.bin").string()});
    return read_file(host.path() / "out.bin");
  }

  PlayedScreen screen() const { return PlayedScreen(server->screen()); }
  // Types keys, then waits until the played-back screen holds text.
  void answer(std::string_view keys, std::string_view text) {
    server->type(keys);
    ASSERT_TRUE(wait_for([&] { return screen().holds(text); }))
        << "after typing '" << keys << "', no '" << text << "':\n"
        << screen().dump();
  }
  template <typename Condition>
  static bool wait_for(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      if (condition()) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  TemporaryDirectory directory;
  TemporaryDirectory host;  // the Model 100's side of the files
  std::unique_ptr<ServerProcess> server;
};

TEST_F(SharedStore, BothGenerationsServeOneStore) {
  const std::string notes = text_of(1500);
  const std::string inside = text_of(300);
  start("crate3-com1");
  save("NOTES.DO", notes);
  ok({"cd", "WORK.SD"});
  save("INSIDE.DO", inside);
  ok({"cd"});

  start("crate1");
  EXPECT_EQ(ok({"dir"}), "NOTES.DO\nWORK.SD\n");
  EXPECT_EQ(load("NOTES.DO"), notes);
  ok({"cd", "WORK.SD"});
  EXPECT_EQ(ok({"dir"}), "INSIDE.DO\n");
  EXPECT_EQ(load("INSIDE.DO"), inside);
  ok({"kill", "INSIDE.DO"});
  save("EXTRA.DO", "saved by V1.0");
  ok({"cd"});
  const std::string longer = text_of(24576);  // as much as crate1 holds
  save("NOTES.DO", longer);
  save("V1.BA", "BASIC from V1.0");

  start("crate3-com1");
  EXPECT_EQ(ok({"dir"}), "NOTES.DO\nWORK.SD\nV1.BA\n");
  EXPECT_EQ(load("NOTES.DO"), longer);
  EXPECT_EQ(load("V1.BA"), "BASIC from V1.0");
  ok({"cd", "WORK.SD"});
  EXPECT_EQ(ok({"dir"}), "EXTRA.DO\n");
  EXPECT_EQ(load("EXTRA.DO"), "saved by V1.0");
  ok({"cd"});
  ok({"kill", "WORK.SD"});
  save("V3.DO", "saved by V3.0");

  start("crate1");
  EXPECT_EQ(ok({"dir"}), "NOTES.DO\nV3.DO\nV1.BA\n");  // V3.DO took the freed slot of WORK.SD
  EXPECT_EQ(ok({"size", "NOTES.DO"}), "24576\n");
  EXPECT_EQ(load("V3.DO"), "saved by V3.0");
  EXPECT_FALSE(fs::exists(store() / "DIRYB.DSK"));
}

TEST_F(SharedStore, AFileLongerThanCrate1sBuffer) {
  const std::string big = text_of(29500);
  start("crate3-com1");
  save("BIG.DO", big);

  start("crate1");
  const ProgramRun run = m100(store(), {"load", "BIG.DO", (host.path() / "big.out").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("PC: File Read Error"), std::string::npos) << run.err;
  // The notice stands on row 23 until the next wait for a request runs out.
  EXPECT_TRUE(wait_for([&] {
    return PlayedScreen(server->screen(), {23, "PC: File Read Error   "}).watched_seen();
  })) << screen().dump();
  // A save of more than crate1 holds is refused; the stored file stays whole.
  write_file(host.path() / "bigger.txt", text_of(24577));
  EXPECT_EQ(run_program(program_path("m100"),
                        {"--timeout", "300", "--tries", "2", "save", (host.path() / "bigger.txt").string(), "BIG.DO"},
                        store())
                .status,
            1);
  EXPECT_EQ(ok({"size", "BIG.DO"}), "29500\n");

  answer("\x1b", "Which is your choice?");
  answer("2", "0 - Main Directory");
  answer("0", "A - BIG.DO");
  answer("a", "ERROR - cant read file data,  press any key for menu.");
  EXPECT_TRUE(screen().row(23).starts_with("ERROR - cant read file data")) << screen().dump();
  answer("k", "3 - Return to CRATE");
  answer("3", "Awaiting Command");

  start("crate3-com1");
  EXPECT_EQ(load("BIG.DO"), big);
}

TEST_F(SharedStore, Crate1sUtilityOnItsConsole) {
  write_file(store() / "report.txt", "A report\r\nfrom the PC\r\n");
  start("crate1");
  EXPECT_TRUE(screen().holds("CRATE V1.0 for the Model 100")) << screen().dump();

  // A host file into the store: drive question, browser, directory, name.
  answer("+", "Awaiting Command");  // '+' does nothing in V1.0
  answer("\x1b", "Which is your choice?");
  EXPECT_TRUE(screen().holds("1 - Transfer an IBM file to a CRATE file")) << screen().dump();
  answer("1", "What drive will we read from? (A/B...) :");
  answer("\r", "REPORT   TXT");
  answer(std::string(1, letter_of(screen(), "REPORT   TXT")), "0 - Main Directory");
  answer("0", "Type the M100 file name:");
  // Enter alone: there is no offered name, so the bell and the prompt again.
  server->type("\r");
  ASSERT_TRUE(wait_for([&] { return screen().count("Type the M100 file name:") == 2; })) << screen().dump();
  answer("memo\r", "3 - Return to CRATE");

  // The stored file out to a host file named as typed.
  answer("2", "0 - Main Directory");
  answer("0", "A - MEMO.DO");
  answer("a", "What drive will we write to? (A/B...) :");
  answer("\r", "Type the IBM file name:");
  answer("copy.txt\r", "3 - Return to CRATE");
  EXPECT_EQ(read_file(store() / "COPY.TXT"), "A report\r\nfrom the PC\r\n\x1a");

  // Back to the server, which serves the file copied in. A character from
  // outside ASCII is one key that is no choice ("\xc3\xb4" folded would be
  // 'C' and '4', the end of the program); a lone byte 0xB3 folds to '3'.
  server->type("\xc3\xb4");
  answer("\xb3", "Awaiting Command");
  EXPECT_EQ(ok({"dir"}), "MEMO.DO\n");
  EXPECT_EQ(load("MEMO.DO"), "A report\r\nfrom the PC\r\n\x1a");

  // Choice 4: a cleared screen, the line shut, the terminal given back.
  EXPECT_FALSE(server->console_is_cooked());
  answer("\x1b", "Which is your choice?");
  server->type("4");
  EXPECT_EQ(server->wait_exit(), 0);
  EXPECT_TRUE(server->console_is_cooked());
  EXPECT_FALSE(fs::exists(fs::symlink_status(store() / "COM1")));
  EXPECT_TRUE(wait_for([&] { return screen().blank(); })) << screen().dump();
}

// Console input that ends while the utility is open (a pipe, a closed
// terminal): the utility goes back to the server, which serves on without a
// keyboard, instead of ringing and drawing its menu for ever.
TEST_F(SharedStore, ConsoleInputThatEndsInTheUtilityLeavesTheServerServing) {
  start("crate3-com1");
  save("NOTE.DO", "kept");
  const struct {
    const char* program;
    const char* keys;  // what opens the utility
  } cases[] = {{"crate3-com1", "+"}, {"crate1", "\x1b"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    start(c.program, true);
    server->end_input(c.keys);
    ASSERT_TRUE(wait_for([&] {
      return PlayedScreen(server->screen(), {12, "Which is your choice?"}).watched_seen();
    })) << "the utility never opened:\n"
        << screen().dump();
    EXPECT_EQ(ok({"dir"}), "NOTE.DO\n");
    EXPECT_EQ(ok({"dir"}), "NOTE.DO\n");
    const std::string record = server->screen();
    EXPECT_EQ(std::count(record.begin(), record.end(), '\a'), 0) << "the menu asked again";
    EXPECT_TRUE(server->running());
  }
}

TEST(Crate1Start, WithoutIbmpcDTheProgramEndsBeforeTheLine) {
  TemporaryDirectory directory;
  ServerProcess server("crate1", directory.path());
  EXPECT_EQ(server.wait_exit(), 1);
  EXPECT_NE(server.screen().find("\aTerminal def file IBMPC.D not created!\r\n"), std::string::npos) << server.screen();
  EXPECT_FALSE(fs::exists(fs::symlink_status(directory.path() / "COM1")));
  EXPECT_TRUE(server.console_is_cooked());
}

}  // namespace
}  // namespace crate::e2e
