// crate-store bootstrap's logic: the text as the Model 100 takes it and the
// files it cannot take, its options, the words to type, and the sending over
// a scripted Model 100 (XOFF and XON, the pace of the speed, the pause after
// each line, a stop).
#include "bootstrap.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "options.h"
#include "platform/serial_line.h"
#include "fakes/bytes.h"

namespace crate::store_tool {
namespace {

using std::chrono::milliseconds;
using namespace std::string_literals;

using fakes::bytes_of;

std::string text_of(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// For files that must be accepted. A refusal is recorded as a failure without ending the test, and
// the empty LoaderText lets the caller go on, so later checks may fail as a consequence.
LoaderText shaped(std::string_view name, std::string_view file) {
  auto result = shape_loader_text(name, bytes_of(file));
  if (const auto* refusal = std::get_if<TextRefusal>(&result)) {
    ADD_FAILURE() << "refused: line " << refusal->line << ": " << refusal->why;
    return {};
  }
  return std::get<LoaderText>(result);
}

// sent is the whole expected output with the closing Ctrl-Z, and lines counts the CRs in it, blank
// lines included.
struct ShapeCase {
  std::string file;
  std::string sent;
  std::size_t lines;
};

TEST(BootstrapText, LinesEndInOneCrAndTheTextInACtrlZ) {
  // Exactly at the limit, so it must pass; the refusal test below uses one character more.
  const std::string longest(LONGEST_LINE, 'x');
  const ShapeCase cases[] = {
      {"10 PRINT \"HI\"\n20 END\n", "10 PRINT \"HI\"\r20 END\r\x1a", 2},  // LF alone
      {"10 A=1\r\n20 B=2\r\n", "10 A=1\r20 B=2\r\x1a", 2},                // CR LF
      {"10 A=1\r20 B=2\r", "10 A=1\r20 B=2\r\x1a", 2},                    // CR alone
      {"10 A=1\n20 B=2", "10 A=1\r20 B=2\r\x1a", 2},                      // no end after the last line
      {"one\n\ntwo\n", "one\r\rtwo\r\x1a", 3},                            // a blank line stays
      {"one\n\rtwo\n", "one\r\rtwo\r\x1a", 3},                            // LF then CR: two line ends
      {"a\tb\n", "a\tb\r\x1a", 1},                                        // a tab is text
      {longest + "\n", longest + "\r\x1a", 1},                            // the longest line
      {"10 END\r\n\x1a", "10 END\r\x1a", 1},                              // a DOS file's Ctrl-Z
  };
  for (const ShapeCase& c : cases) {
    SCOPED_TRACE(c.file);
    const LoaderText text = shaped("PROG.BA", c.file);
    EXPECT_EQ(text_of(text.bytes), c.sent);
    ASSERT_EQ(text.line_ends.size(), c.lines);
    // An end is the offset just past a CR, so the last one is the index of the Ctrl-Z. "10 A=1\r20
    // B=2\r" and its Ctrl-Z are 15 bytes with ends 7 and 14, and 14 = 15 - 1.
    EXPECT_EQ(text.line_ends.back(), text.bytes.size() - 1) << "the last line ends just before the Ctrl-Z";
    EXPECT_EQ(text.bytes_after_end, 0u);
  }
}

TEST(BootstrapText, TextEndsAtAFilesCtrlZAndSaysWhatIsLeft) {
  // The s suffix keeps the NUL and what follows in the string. After the Ctrl-Z come 0xFF, the NUL
  // and "junk", 6 bytes; the first two would be refused in the text itself but are not checked
  // past its end.
  const LoaderText text = shaped("PROG.BA", "10 A=1\n20 B=2\x1a\xff\x00junk"s);
  EXPECT_EQ(text_of(text.bytes), "10 A=1\r20 B=2\r\x1a");
  EXPECT_EQ(text.bytes_after_end, 6u);
  EXPECT_EQ(text.end_line, 2u);
  // end_line counts the line the Ctrl-Z stands in even when that line has no text: one line is
  // sent here, yet the answer is 2.
  EXPECT_EQ(shaped("PROG.BA",
                   "10 A=1\n\x1a"
                   "more")
                .end_line,
            2u)
      << "a Ctrl-Z at the start of line 2";
}

struct RefusalCase {
  std::string name;
  std::string file;
  std::size_t line;
  std::string why;  // a part of the reason
};

TEST(BootstrapText, FilesTheModel100CannotLoadAreRefusedWithTheLine) {
  // A program as the Model 100 keeps it: the address of the next line, the
  // line number 10, the token of PRINT (0xA3), the text, a NUL.
  const std::string tokenized = "\x0e\x80\x0a\x00\xa3\"HI\"\x00\x00\x00"s;
  // Columns count from 1: in 20 B$="x the x is column 8, so the NUL behind it is column 9. In the
  // last case the Ctrl-Z and "after" are separate literals because the hex escape would otherwise
  // take in the a and f.
  const RefusalCase cases[] = {
      {"PROG.BA", "10 A=1\n20 B$=\"x\0y\"\n"s, 2, "a NUL byte (column 9)"},
      {"PROG.BA", "10 A=1\n20 B=2\n30 C$=\"\xe9\"\n", 3, "byte 0xE9 (column 8) is above 127"},
      {"NOTES.DO", std::string(LONGEST_LINE + 1, 'x') + "\n", 1, "256 characters, more than the 255"},
      {"NOTES.DO", "ok\n" + std::string(300, 'y'), 2, "300 characters"},
      {"PROG.BA", tokenized, 1, "tokenized BASIC program"},
      {"program.bin", tokenized, 1, "tokenized BASIC program"},                // told by its shape, whatever its name
      {"GAME.BA", "\x01\x02\x0a\x00\x81\x00"s, 1, "tokenized BASIC program"},  // a NUL in a .BA
      {"EMPTY.DO", "", 0, "no text to send"},
      {"EMPTY.DO",
       "\x1a"
       "after",
       0, "no text to send"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name + ": " + c.why);
    const auto result = shape_loader_text(c.name, bytes_of(c.file));
    const auto* refusal = std::get_if<TextRefusal>(&result);
    // The pointer is null when the file was accepted; the ASSERT leaves the test before the lines
    // below use it.
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->line, c.line);
    EXPECT_NE(refusal->why.find(c.why), std::string::npos) << refusal->why;
  }
}

TEST(BootstrapText, ListingNamedBaWithAStrayHighByteIsToldByItsLine) {
  const auto result = shape_loader_text("PROG.BA", bytes_of("10 A=1\n20 PRINT \"\x90\"\n"));
  const auto* refusal = std::get_if<TextRefusal>(&result);
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->line, 2u);
  EXPECT_NE(refusal->why.find("above 127"), std::string::npos) << refusal->why;
}

TEST(BootstrapWords, WhatToTypeForEachSpeed) {
  // Only the first character after "COM:" changes with the speed; the rest, 8N1E, is the same in
  // each pair.
  const std::pair<int, std::string> speeds[] = {
      {300, "COM:38N1E"}, {1200, "COM:58N1E"}, {2400, "COM:68N1E"}, {9600, "COM:88N1E"}, {19200, "COM:98N1E"}};
  for (const auto& [speed, settings] : speeds) {
    EXPECT_TRUE(loader_speed(speed));
    EXPECT_EQ(com_settings(speed), settings);
  }
  EXPECT_FALSE(loader_speed(4800));
  // The names are in lower case, one with a path: .ba must still bring the BASIC words and .do
  // those of TEXT.
  const std::string basic = model100_instructions("/home/me/hello.ba", 9600);
  EXPECT_NE(basic.find("RUN \"COM:88N1E\""), std::string::npos) << basic;
  EXPECT_NE(basic.find("LOAD \"COM:88N1E\""), std::string::npos) << basic;
  const std::string text = model100_instructions("letter.do", 19200);
  EXPECT_NE(text.find("TEXT"), std::string::npos) << text;
  EXPECT_NE(text.find("COM:98N1E"), std::string::npos) << text;
}

// Splits at white space with no quoting, so a test line cannot hold an argument with a space in
// it. The first word is already an argument, not a program name.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> result;
  for (std::string word; in >> word;) result.push_back(word);
  return result;
}

TEST(BootstrapOptions, CommandLinesOfBootstrap) {
  struct Case {
    std::string line;
    std::string device;
    std::optional<int> speed;
    long long delay;
    bool now;
  };
  // Goes through parse_options, so it also covers options before the verb, after the file and in
  // the form with '='. An absent --speed must stay nullopt, because chosen_speed then looks at
  // CTRL.MDM.
  const Case cases[] = {
      {"bootstrap hello.ba", "", std::nullopt, 0, false},
      {"bootstrap --line /dev/ttyUSB0 --speed 19200 hello.ba", "/dev/ttyUSB0", 19200, 0, false},
      {"bootstrap hello.ba --speed=300 --line-delay 250 --now", "", 300, 250, true},
      {"--line=/dev/ttyS0 bootstrap --line-delay=0 hello.ba", "/dev/ttyS0", std::nullopt, 0, false},
      {"bootstrap --now -", "", std::nullopt, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Options options;
    std::string problem;
    ASSERT_EQ(parse_options(words(c.line), options, problem), 0) << problem;
    EXPECT_EQ(options.verb, Verb::BOOTSTRAP);
    EXPECT_EQ(options.bootstrap.line, c.device);
    EXPECT_EQ(options.bootstrap.speed, c.speed);
    EXPECT_EQ(options.bootstrap.line_delay.count(), c.delay);
    EXPECT_EQ(options.bootstrap.now, c.now);
  }
}

TEST(BootstrapOptions, BadCommandLinesOfBootstrap) {
  // Each second string is a part of the expected problem. 60001 is one past LONGEST_LINE_DELAY,
  // and the speed of twenty nines is beyond 64 bits, so it must be refused and not wrap to some
  // other number. The last two give bootstrap's options to other verbs.
  const std::pair<std::string, std::string> cases[] = {
      {"bootstrap", "wrong number of arguments"},
      {"bootstrap a.ba b.ba", "wrong number of arguments"},
      {"bootstrap --speed 4800 hello.ba", "--speed takes 300, 1200, 2400, 9600 or 19200"},
      {"bootstrap --speed fast hello.ba", "--speed takes"},
      {"bootstrap --speed 99999999999999999999 hello.ba", "--speed takes"},
      {"bootstrap hello.ba --speed", "--speed takes"},
      {"bootstrap --line-delay -5 hello.ba", "--line-delay needs milliseconds"},
      {"bootstrap --line-delay 60001 hello.ba", "--line-delay needs milliseconds"},
      {"bootstrap hello.ba --line", "--line needs a device"},
      {"bootstrap --line= hello.ba", "--line needs a device"},
      {"bootstrap -", "needs --now"},
      {"ls --now", "--now is an option of bootstrap"},
      {"put --speed=9600 a.txt", "--speed is an option of bootstrap"},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    Options options;
    std::string problem;
    EXPECT_EQ(parse_options(words(line), options, problem), -1);
    EXPECT_NE(problem.find(expected), std::string::npos) << problem;
  }
}

// The Model 100 at the other end, as the sending meets it: it takes each
// byte written; once it has taken `xoff_after` bytes it sends XOFF, and it
// sends XON on the `xon_after_waits`-th wait for a byte since (with
// xoff_behind_xon, an XOFF right behind the first XON). Bytes queued
// in `to_send` wait to be read from the start. Waits move the clock on.
class Model100Peer final : public SerialLine {
 public:
  explicit Model100Peer(fakes::FakeClock& clock) : clock_(clock) {}

  int set_speed(int bits_per_second, std::string&) override {
    settings.bits_per_second = bits_per_second;
    return 0;
  }
  int apply(const LineSettings& wanted, std::string&) override {
    settings = wanted;
    return 0;
  }
  void write(std::span<const std::uint8_t> bytes) override {
    ++writes;
    // Counted before this write can cause an XOFF of its own, so the character that sets off the
    // hold is not taken for one sent during it.
    if (holding()) held_bytes += bytes.size();
    received.append(bytes.begin(), bytes.end());
    write_times.push_back(clock_.now());
    // Equality fits writes of one byte, where each size is met once and the XOFF is queued once. A
    // longer write could step over the value and no hold would come.
    if (xoff_after && received.size() == *xoff_after) {
      to_send.push_back(XOFF);
      xoff_sent_ = true;
    }
    if (on_write) on_write(received.size());
  }
  std::optional<std::uint8_t> read_byte(milliseconds wait) override {
    // Queued bytes come out first and take no time, even for a wait of 0, as with bytes that have
    // already arrived.
    if (!to_send.empty()) {
      const std::uint8_t byte = to_send.front();
      to_send.pop_front();
      return byte;
    }
    // Only real waits count towards the XON, so looks with a wait of 0 cannot end a hold. With
    // xon_after_waits at 4, three waits run out empty and the fourth returns XON.
    if (holding() && wait.count() > 0 && ++waits_held_ == xon_after_waits) {
      xon_sent_ = true;
      // Clearing xon_sent_ keeps holding() true although this call returns XON, so a character
      // sent before the queued XOFF is read shows up in held_bytes.
      if (xoff_behind_xon) {  // held again at once, until as many waits more
        xoff_behind_xon = false;
        to_send.push_back(XOFF);
        xon_sent_ = false;
        waits_held_ = 0;
      }
      return XON;
    }
    // An empty wait moves the shared fake clock by its full length, so time passes for the sending
    // without the test really waiting.
    clock_.advance(wait);
    return std::nullopt;
  }
  void discard_input() override { to_send.clear(); }
  ModemStatus modem_status() override { return {}; }
  void set_dtr_rts(bool) override {}

  // After its XOFF, before its XON.
  bool holding() const { return xoff_sent_ && !xon_sent_; }
  // Marks the XOFF as sent without any write, so holding() is true from the first character on.
  void hold_from_the_start() {
    to_send.push_back(XOFF);
    xoff_sent_ = true;
  }

  LineSettings settings;
  std::string received;
  std::vector<milliseconds> write_times;
  int writes = 0;
  std::size_t held_bytes = 0;  // bytes written while the Model 100 held the sending
  std::optional<std::size_t> xoff_after;
  int xon_after_waits = 3;
  bool xoff_behind_xon = false;  // the first XON has an XOFF right behind it
  std::deque<std::uint8_t> to_send;
  std::function<void(std::size_t)> on_write;

 private:
  fakes::FakeClock& clock_;
  bool xoff_sent_ = false;
  bool xon_sent_ = false;
  int waits_held_ = 0;
};

class RecordingObserver final : public SendObserver {
 public:
  // Keeps reports and holds in one list, so a test can check their order as well as their number.
  void lines_sent(std::size_t sent, std::size_t total) override {
    events.push_back(std::to_string(sent) + "/" + std::to_string(total));
  }
  void held(bool on) override { events.push_back(on ? "held" : "going on"); }
  std::vector<std::string> events;
};

class BootstrapSending : public ::testing::Test {
 protected:
  SendOutcome send(const LoaderText& text, SendSettings settings = {19200, milliseconds{0}}) {
    return send_loader_text(peer_, clock_, text, settings, observer_, [this] { return stop_; });
  }

  // Three lines of 17, 11 and 7 bytes with their CRs, then the Ctrl-Z: 36 bytes, with line_ends
  // 17, 28 and 35. The tests below rely on these sizes.
  const LoaderText program_ = shaped("HELLO.BA", "10 PRINT \"HELLO\"\n20 GOTO 10\n30 END\n");
  // Must stay above peer_, which is built with a reference to it; members are made in the order
  // they are declared.
  fakes::FakeClock clock_;
  Model100Peer peer_{clock_};
  RecordingObserver observer_;
  bool stop_ = false;
};

TEST_F(BootstrapSending, EveryCharacterGoesAloneAndTheCtrlZLast) {
  ASSERT_EQ(send(program_), SendOutcome::SENT);
  EXPECT_EQ(peer_.received, "10 PRINT \"HELLO\"\r20 GOTO 10\r30 END\r\x1a");
  // As many writes as bytes, 36, and the right text above: no write carried two characters.
  EXPECT_EQ(peer_.writes, static_cast<int>(program_.bytes.size()));
  EXPECT_EQ(observer_.events, (std::vector<std::string>{"1/3", "2/3", "3/3"}));
}

TEST_F(BootstrapSending, XoffHoldsTheSendingUntilXon) {
  // The fifth character is still inside the first line of 17, which is why "held" and "going on"
  // come before "1/3".
  peer_.xoff_after = 5;
  peer_.xon_after_waits = 4;
  ASSERT_EQ(send(program_), SendOutcome::SENT);
  EXPECT_EQ(peer_.held_bytes, 0u) << "nothing goes out between the XOFF and the XON";
  EXPECT_EQ(peer_.received, text_of(program_.bytes));
  EXPECT_EQ(observer_.events, (std::vector<std::string>{"held", "going on", "1/3", "2/3", "3/3"}));
}

TEST_F(BootstrapSending, XoffWaitingBeforeTheStartHoldsTheFirstCharacter) {
  peer_.hold_from_the_start();
  ASSERT_EQ(send(program_), SendOutcome::SENT);
  EXPECT_EQ(peer_.held_bytes, 0u);
  EXPECT_EQ(peer_.received, text_of(program_.bytes));
  // Only the first event is checked: the XOFF must be read before the first character goes out,
  // not after it.
  EXPECT_EQ(observer_.events.front(), "held");
}

TEST_F(BootstrapSending, XonWithAnXoffRightBehindItHoldsAgain) {
  peer_.xoff_after = 3;
  // The second wait returns XON and the next read the XOFF behind it; two more waits bring the
  // final XON.
  peer_.xon_after_waits = 2;
  peer_.xoff_behind_xon = true;
  ASSERT_EQ(send(program_), SendOutcome::SENT);
  EXPECT_EQ(peer_.held_bytes, 0u) << "nothing goes out between the second XOFF and its XON";
  EXPECT_EQ(peer_.received, text_of(program_.bytes));
  // One pair of events for two holds: the sending must read on behind the first XON before it
  // reports that it goes on.
  EXPECT_EQ(observer_.events, (std::vector<std::string>{"held", "going on", "1/3", "2/3", "3/3"}));
}

TEST_F(BootstrapSending, OtherBytesFromTheModel100AreDropped) {
  for (const std::uint8_t byte : bytes_of("?OK\r\n")) peer_.to_send.push_back(byte);
  ASSERT_EQ(send(program_), SendOutcome::SENT);
  EXPECT_EQ(peer_.received, text_of(program_.bytes));
  // Matching text alone would also pass if the bytes were left unread; the empty queue shows that
  // they were taken and dropped.
  EXPECT_TRUE(peer_.to_send.empty());
}

TEST_F(BootstrapSending, NoCharacterLeavesSoonerThanTheSpeedLetsIt) {
  for (const int speed : {300, 1200, 9600, 19200}) {
    SCOPED_TRACE(speed);
    // A new peer for each speed keeps write_times to one run. The clock is shared and goes on, so
    // times are measured from start.
    Model100Peer peer(clock_);
    const milliseconds start = clock_.now();
    ASSERT_EQ(send_loader_text(peer, clock_, program_, {speed, milliseconds{0}}, observer_, [] { return false; }),
              SendOutcome::SENT);
    for (std::size_t i = 0; i < peer.write_times.size(); ++i) {
      // At 300 bit/s character 3 may leave no sooner than 3 * 10 * 1000 / 300 = 100 ms after the
      // start. The division rounds down, so the bound is never stricter than the real time.
      const auto earliest = static_cast<long long>(i) * BITS_PER_CHARACTER * 1000 / speed;
      EXPECT_GE((peer.write_times[i] - start).count(), earliest) << "character " << i;
    }
    // The last character needs its time too: 36 characters at 300 bit/s make 1200 ms, and the call
    // may not return before that.
    const auto all = static_cast<long long>(program_.bytes.size()) * BITS_PER_CHARACTER * 1000 / speed;
    EXPECT_GE((clock_.now() - start).count(), all);
  }
}

TEST_F(BootstrapSending, LineDelayPausesAfterEachLinesCr) {
  const milliseconds delay{250};
  ASSERT_EQ(send(program_, {19200, delay}), SendOutcome::SENT);
  // Three pauses for three lines, so the last line has one as well, ahead of the Ctrl-Z.
  EXPECT_EQ(std::count(clock_.sleeps.begin(), clock_.sleeps.end(), delay), 3);
  for (std::size_t line = 0; line < program_.line_ends.size(); ++line) {
    const std::size_t next = program_.line_ends[line];  // the first character after the line's CR
    ASSERT_LT(next, peer_.write_times.size());
    EXPECT_GE((peer_.write_times[next] - peer_.write_times[next - 1]).count(), delay.count()) << "line " << line + 1;
  }
}

TEST_F(BootstrapSending, StopEndsTheSendingAtOnce) {
  // The flag is true only between the seventh write and an eighth, which would clear it again, so
  // the sending has to look before each character.
  peer_.on_write = [this](std::size_t received) { stop_ = received == 7; };
  EXPECT_EQ(send(program_), SendOutcome::STOPPED);
  EXPECT_EQ(peer_.received.size(), 7u);
}

TEST_F(BootstrapSending, StopEndsAHold) {
  peer_.xoff_after = 2;
  // So many waits that the XON does not come within the test; only the stop can end this hold.
  peer_.xon_after_waits = 1000000;
  // Counts looks made during the hold only, so the stop comes at the 51st of them, well into the
  // wait.
  int looks = 0;
  // The stop comes while the sending waits for the XON.
  const auto stop_after_waits = [&] { return peer_.holding() && ++looks > 50; };
  EXPECT_EQ(send_loader_text(peer_, clock_, program_, {19200, milliseconds{0}}, observer_, stop_after_waits),
            SendOutcome::STOPPED);
  EXPECT_EQ(peer_.received.size(), 2u);
  // A stop during a hold must not be reported as "going on", as no XON has come.
  EXPECT_EQ(observer_.events, (std::vector<std::string>{"held"}));
}

}  // namespace
}  // namespace crate::store_tool
