// The Model 100's side as m100 plays it, against scripted server answers.
#include "m100/client.h"

#include <gtest/gtest.h>

#include "fakes/recording_server.h"
#include "fakes/scripted_port.h"
#include "m100/options.h"
#include "fakes/bytes.h"

namespace crate::m100 {
namespace {

using fakes::kermit_frame;
using fakes::packet;
using fakes::SentPacket;

constexpr std::string_view INIT = "~! @-#&";

class ClientTest : public ::testing::Test {
 protected:
  void answer(char type, int sequence, std::string_view data = {}) {
    port.incoming(kermit_frame(type, sequence, data));
  }
  std::vector<SentPacket> sent() const { return fakes::decode_packets(port.sent()); }

  fakes::ScriptedPort port;
  Client client{port, 2, BLOCK_CHECK_1};  // the Model 100's own packets
};

TEST_F(ClientTest, SaveSendsInitHeaderDataAndEnd) {
  answer('Y', 0, INIT);
  for (int sequence = 1; sequence <= 3; ++sequence) answer('Y', sequence);
  const std::string file = "Hi\r\n";
  ASSERT_EQ(client.save("NOTES.DO", std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())), 0)
      << client.error();
  EXPECT_EQ(sent(), (std::vector<SentPacket>{
                        packet('S', 0, INIT),
                        packet('F', 1, "D   $NOTES.DO "),  // type, size 4, name blank-padded to nine
                        packet('D', 2, "Hi#M#J"),
                        packet('Z', 3),
                    }));
}

TEST_F(ClientTest, LoadAcknowledgesEachPacketOnceAndARepeatAgain) {
  answer('S', 0, INIT);
  const std::string full(86, 'a');   // the server fills a packet to 94 - 8 characters
  answer('F', 1, "D  %'ABC.DO   ");  // 87 bytes
  answer('D', 2, full);
  answer('D', 2, full);  // our acknowledgement was lost: the server sends it again
  answer('D', 3, "c");
  answer('Z', 4);
  std::vector<std::uint8_t> file;
  ASSERT_EQ(client.load("ABC.DO", file), 0) << client.error();
  EXPECT_EQ(std::string(file.begin(), file.end()), full + "c");
  EXPECT_EQ(sent(), (std::vector<SentPacket>{
                        packet('R', 0, "ABC.DO"),
                        packet('Y', 0, INIT),
                        packet('Y', 1),
                        packet('Y', 2),
                        packet('Y', 2),
                        packet('Y', 3),
                        packet('Y', 4),
                    }));
}

TEST_F(ClientTest, ADamagedPacketIsAskedForAgain) {
  answer('S', 0, INIT);
  answer('F', 1, "D   \"AB.DO    ");
  answer('D', 2, "a#x");  // passed the check, but the server never quotes an 'x'
  answer('D', 2, "ab");
  answer('Z', 3);
  std::vector<std::uint8_t> file;
  ASSERT_EQ(client.load("AB.DO", file), 0) << client.error();
  EXPECT_EQ(std::string(file.begin(), file.end()), "ab");
  EXPECT_EQ(sent()[3], packet('N', 2));
  // Each packet is answered while its end-of-line character is still to
  // come, until one comes damaged; from then on that character is read
  // first. R goes before anything is read; Y 0, Y 1 and the N before the end
  // of line; Y 2 after it; Y 3 at the end.
  EXPECT_EQ(port.next_at_write, (std::vector<int>{SOH, 13, 13, 13, SOH, fakes::ScriptedPort::SILENCE}));
}

TEST_F(ClientTest, AShortPacketBeforeTheEndLostCharactersOnTheLine) {
  answer('S', 0, INIT);
  answer('F', 1, "D  %'ABC.DO   ");      // 87 bytes
  answer('D', 2, std::string(80, 'a'));  // its length character was damaged
  answer('D', 2, std::string(86, 'a'));
  answer('D', 3, "c");
  answer('Z', 4);
  std::vector<std::uint8_t> file;
  ASSERT_EQ(client.load("ABC.DO", file), 0) << client.error();
  EXPECT_EQ(file.size(), 87u);
  EXPECT_EQ(sent()[3], packet('N', 2));
}

// Once the server has had to send a packet again, its packets may be
// shorter (down to MIN_DATA_FILL characters): taken then; before, a short
// one is still damage.
TEST_F(ClientTest, ShorterPacketsAreTakenOnceTheServerHadToResend) {
  answer('S', 0, INIT);
  answer('F', 1, "D  %'ABC.DO   ");  // 87 bytes
  port.silence();                    // our acknowledgement of the header was lost
  answer('F', 1, "D  %'ABC.DO   ");
  answer('D', 2, std::string(43, 'a'));
  answer('D', 3, std::string(43, 'a'));
  answer('D', 4, "c");
  answer('Z', 5);
  std::vector<std::uint8_t> file;
  ASSERT_EQ(client.load("ABC.DO", file), 0) << client.error();
  EXPECT_EQ(file.size(), 87u);
  const std::vector<SentPacket> out = sent();
  const auto naks = std::count_if(out.begin(), out.end(), [](const SentPacket& p) { return p.type == 'N'; });
  EXPECT_EQ(naks, 1);  // for the silence, none for the short packets
}

// The server's negative acknowledgement: of a request or of the packet
// sent, that packet goes again at once (under the 16-bit CRC a data packet
// half as full, from the same place in the file, as the server has not taken
// it; under check 1 as it was); of the next one, it acknowledges this one.
// The packets after it go half as full.
TEST(ClientNegativeAcknowledgementTest, ASavesPacketsGoAgainAndShorter) {
  for (const int check : {3, 1}) {
    SCOPED_TRACE(check);
    fakes::ScriptedPort port;
    Client client(port, 2, check);
    const std::string init = check == 3 ? "~! @-#&3 (" : "~! @-#&";
    port.incoming(kermit_frame('N', 0));  // the Send-Init came damaged
    port.incoming(kermit_frame('Y', 0, init));
    port.incoming(fakes::checked_frame('N', 2, check));  // the header is taken
    port.incoming(fakes::checked_frame('N', 2, check));  // the first data packet came damaged
    for (int sequence = 2; sequence <= 8; ++sequence) port.incoming(fakes::checked_frame('Y', sequence, check));
    const std::string file(200, 'x');
    ASSERT_EQ(client.save("LONG.DO", std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())), 0)
        << client.error();
    std::vector<std::size_t> data;
    for (const auto& frame : port.writes) {
      if (frame[3] == 'D') data.push_back(frame.size() - 5 - static_cast<std::size_t>(check));
    }
    const std::vector<std::size_t> expected =
        check == 3 ? std::vector<std::size_t>{86, 43, 43, 43, 43, 28} : std::vector<std::size_t>{86, 86, 43, 43, 28};
    EXPECT_EQ(data, expected);
    EXPECT_EQ(port.writes[0], port.writes[1]);  // the Send-Init again
  }
}

// A server that asks for every packet again, or for one never sent: the
// save ends within the tries, with a message.
TEST_F(ClientTest, ASaveThatOnlyGetsNegativeAcknowledgementsEndsWithinItsTries) {
  answer('Y', 0, INIT);
  for (int i = 0; i < 10; ++i) answer('N', i % 2 == 0 ? 1 : 40);
  const std::string file = "abc";
  EXPECT_EQ(client.save("AB.DO", std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())), -1);
  EXPECT_EQ(client.error(), "the server did not take the file header (is the file larger than it holds?)");
  EXPECT_EQ(sent().size(), 1u + 3u);  // the Send-Init, then the header three times (two tries)
}

TEST_F(ClientTest, AFileOfAnotherSizeThanAnnouncedIsAFailure) {
  answer('S', 0, INIT);
  answer('F', 1, "D   \"AB.DO    ");
  answer('D', 2, "abc");
  answer('Z', 3);
  std::vector<std::uint8_t> file;
  EXPECT_EQ(client.load("AB.DO", file), -1);
  EXPECT_EQ(client.error(), "the file arrived damaged: 3 bytes for the 2 announced");
}

TEST_F(ClientTest, AVerifiedLoadTakesTwoCopiesThatAgree) {
  for (const std::string_view copy : {"xy", "ab", "ab"}) {  // the first came damaged through the check
    answer('S', 0, INIT);
    answer('F', 1, "D   \"AB.DO    ");
    answer('D', 2, copy);
    answer('Z', 3);
  }
  std::vector<std::uint8_t> file;
  ASSERT_EQ(client.load_verified("AB.DO", file), 0) << client.error();
  EXPECT_EQ(std::string(file.begin(), file.end()), "ab");
}

TEST_F(ClientTest, AVerifiedSaveIsLoadedBack) {
  answer('Y', 0, INIT);
  for (int sequence = 1; sequence <= 3; ++sequence) answer('Y', sequence);
  answer('S', 0, INIT);
  answer('F', 1, "D   \"AB.DO    ");
  answer('D', 2, "ab");
  answer('Z', 3);
  const std::string file = "ab";
  ASSERT_EQ(client.save_verified("AB.DO", std::span(reinterpret_cast<const std::uint8_t*>(file.data()), file.size())),
            0)
      << client.error();
  EXPECT_EQ(sent()[4], packet('R', 0, "AB.DO"));
}

TEST_F(ClientTest, SilenceInATransferAsksForThePacketThenGivesUp) {
  answer('S', 0, INIT);
  std::vector<std::uint8_t> file;
  EXPECT_EQ(client.load("ABC.DO", file), -1);
  EXPECT_EQ(client.error(), "the server stopped sending");
  const auto packets = sent();
  ASSERT_EQ(packets.size(), 4u);  // R, Y 0, then a negative acknowledgement per silence, two tries
  EXPECT_EQ(packets[2], packet('N', 1));
}

TEST_F(ClientTest, AnErrorPacketBeforeTheAcknowledgementIsTheFailure) {
  answer('E', 0, "PC: File Not Found Error");
  answer('Y', 0);
  EXPECT_EQ(client.kill("NONE.DO"), -1);
  EXPECT_EQ(client.error(), "PC: File Not Found Error");
  EXPECT_EQ(port.unread(), 0u);  // the acknowledgement after it was taken too
}

TEST_F(ClientTest, SizeAndSelect) {
  answer('Y', 0, " $-\"");
  std::uint16_t size = 0;
  ASSERT_EQ(client.size("NOTES.DO", size), 0);
  EXPECT_EQ(size, 1234);
  answer('Y', 0);
  ASSERT_EQ(client.select(""), 0);
  EXPECT_EQ(sent().back(), packet('G', 0, "T "));  // no name: a blank, the main directory
}

TEST_F(ClientTest, AnEndOfFileLeftFromTheLastLoadIsAcknowledgedBeforeTheRequest) {
  answer('Z', 4);  // the server never got our answer to the end of the last file
  answer('Y', 0);
  ASSERT_EQ(client.select("WORK.SD"), 0);
  EXPECT_EQ(sent(), (std::vector<SentPacket>{packet('G', 0, "TWORK.SD"), packet('Y', 4), packet('G', 0, "TWORK.SD")}));
}

TEST_F(ClientTest, ARequestIsSentAgainOnSilence) {
  port.silence(1);
  answer('Y', 0);
  ASSERT_EQ(client.select("WORK.SD"), 0);
  EXPECT_EQ(sent(), (std::vector<SentPacket>{packet('G', 0, "TWORK.SD"), packet('G', 0, "TWORK.SD")}));
}

// parse_options of "m100" and words.
int parse_words(const std::vector<std::string>& words, Options& options, std::string& problem) {
  std::vector<std::string> all{"m100"};
  all.insert(all.end(), words.begin(), words.end());
  std::vector<char*> argv;
  for (auto& w : all) argv.push_back(w.data());
  return parse_options(static_cast<int>(argv.size()), argv.data(), options, problem);
}

struct OptionsCase {
  std::vector<std::string> words;
  int result;
  Verb verb;
  std::string name;             // kill, size, cd
  std::vector<FileItem> files;  // save, load: each host file and its stored name
};

// ---- block check 3, m100's default ----

using Frames = std::vector<std::vector<std::uint8_t>>;
using fakes::checked_frame;

constexpr std::string_view FULL_INIT = "~! @-#&3 (";  // ours and the server's, asking for check 3

using fakes::bytes_of;

// Against a server that agrees: the full Send-Init, then everything with
// the CRC, the header's size digit '#' prefixed, and the break at the end.
// Against one that answers with seven fields: the Model 100's packets with
// check 1 after our Send-Init.
TEST(ClientCheckTest, SaveAsksForCheckThreeAndFallsBackToOne) {
  const std::string file = "abc";
  for (const bool agrees : {true, false}) {
    SCOPED_TRACE(agrees);
    fakes::ScriptedPort port;
    Client client(port, 2);
    const int check = agrees ? 3 : 1;
    port.incoming(kermit_frame('Y', 0, agrees ? FULL_INIT : INIT));
    for (int sequence = 1; sequence <= 4; ++sequence) port.incoming(checked_frame('Y', sequence, check));
    ASSERT_EQ(client.save("AB.DO", bytes_of(file)), 0) << client.error();
    Frames expected{kermit_frame('S', 0, FULL_INIT),
                    checked_frame('F', 1, check, agrees ? "D   ##AB.DO    " : "D   #AB.DO    "),
                    checked_frame('D', 2, check, "abc"), checked_frame('Z', 3, check)};
    if (agrees) expected.push_back(checked_frame('B', 4, check));
    EXPECT_EQ(port.writes, expected);
  }
}

// A load starts with the Init-Info; a server that agrees proposes check 3 in
// its Send-Init, and sends its header prefixed and the break at the end. A
// server that answers the Init-Info with an error is loaded from as the
// Model 100 does.
TEST(ClientCheckTest, LoadAsksForCheckThreeAndFallsBackToOne) {
  for (const bool agrees : {true, false}) {
    SCOPED_TRACE(agrees);
    fakes::ScriptedPort port;
    Client client(port, 2);
    const int check = agrees ? 3 : 1;
    port.incoming(agrees ? kermit_frame('Y', 0, FULL_INIT) : kermit_frame('E', 0, "PC: Bad Command"));
    port.incoming(kermit_frame('S', 0, agrees ? FULL_INIT : INIT));
    port.incoming(checked_frame('F', 1, check, agrees ? "D   ##AB.DO    " : "D   #AB.DO    "));
    port.incoming(checked_frame('D', 2, check, "x#Yz"));
    port.incoming(checked_frame('Z', 3, check));
    if (agrees) port.incoming(checked_frame('B', 4, check));
    std::vector<std::uint8_t> file;
    ASSERT_EQ(client.load("AB.DO", file), 0) << client.error();
    EXPECT_EQ(std::string(file.begin(), file.end()), "x\x19z");
    Frames expected{
        kermit_frame('I', 0, FULL_INIT), kermit_frame('R', 0, "AB.DO"), kermit_frame('Y', 0, agrees ? FULL_INIT : INIT),
        checked_frame('Y', 1, check),    checked_frame('Y', 2, check),  checked_frame('Y', 3, check)};
    if (agrees) expected.push_back(checked_frame('Y', 4, check));
    EXPECT_EQ(port.writes, expected);
  }
}

// The check and the kind of server come from each load's own Send-Init
// exchange, whatever the Init-Info got: an Init-Info answered with an error
// (or lost) and then a full Send-Init proposing check 3 is a full Kermit's
// transfer under the CRC; a full Init-Info answer and then a Send-Init of
// seven fields is the Model 100's, under check 1, with its header.
TEST(ClientCheckTest, EachLoadsOwnSendInitExchangeDecides) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> info_answer;
    std::string send_init;
    int check;
    bool full;
  };
  const Case cases[] = {
      {"Init-Info refused, full Send-Init", kermit_frame('E', 0, "PC: Bad Command"), std::string(FULL_INIT), 3, true},
      {"Init-Info agreed, seven fields", kermit_frame('Y', 0, FULL_INIT), std::string(INIT), 1, false},
      {"full Send-Init proposing 2", kermit_frame('Y', 0, FULL_INIT), "~! @-#&2 (", 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::ScriptedPort port;
    Client client(port, 2);
    port.incoming(c.info_answer);
    port.incoming(kermit_frame('S', 0, c.send_init));
    port.incoming(checked_frame('F', 1, c.check, c.full ? "AB.DO" : "D   #AB.DO    "));
    if (c.full) port.incoming(checked_frame('A', 2, c.check, "\"#AMJ1!3"));
    const int d = c.full ? 3 : 2;
    port.incoming(checked_frame('D', d, c.check, "x#Yz"));
    port.incoming(checked_frame('Z', d + 1, c.check));
    if (c.full) port.incoming(checked_frame('B', d + 2, c.check));
    std::vector<std::uint8_t> file;
    ASSERT_EQ(client.load("AB.DO", file), 0) << client.error();
    EXPECT_EQ(std::string(file.begin(), file.end()), "x\x19z");
    ASSERT_GE(port.writes.size(), 3u);
    // Our answer to the Send-Init says what we took the transfer for.
    const std::string answer = c.full ? std::string("~! @-#&") + char('0' + c.check) + " (" : std::string(INIT);
    EXPECT_EQ(port.writes[2], kermit_frame('Y', 0, answer));
    EXPECT_EQ(port.writes.back(), checked_frame('Y', c.full ? d + 2 : d + 1, c.check));
  }
}

// A full server's file of another length than its attributes told is a
// failure; without attributes the bytes received are the file.
TEST(ClientCheckTest, AFullServersAttributesGiveTheLength) {
  for (const bool told : {true, false}) {
    SCOPED_TRACE(told);
    fakes::ScriptedPort port;
    Client client(port, 2);
    port.incoming(kermit_frame('Y', 0, FULL_INIT));
    port.incoming(kermit_frame('S', 0, FULL_INIT));
    port.incoming(checked_frame('F', 1, 3, "AB.CO"));
    int n = 2;
    if (told) port.incoming(checked_frame('A', n++, 3, "\"\"B81!2"));
    port.incoming(checked_frame('D', n++, 3, "abc"));
    port.incoming(checked_frame('Z', n++, 3));
    port.incoming(checked_frame('B', n, 3));
    std::vector<std::uint8_t> file;
    EXPECT_EQ(client.load("AB.CO", file), told ? -1 : 0);
    if (told) {
      EXPECT_EQ(client.error(), "the file arrived damaged: 3 bytes for the 2 announced");
    }
  }
}

// The break after a full server's file, damaged on the line, is asked for
// again at once.
TEST(ClientCheckTest, ADamagedBreakIsAskedForAgain) {
  fakes::ScriptedPort port;
  Client client(port, 2);
  port.incoming(kermit_frame('Y', 0, FULL_INIT));
  port.incoming(kermit_frame('S', 0, FULL_INIT));
  port.incoming(checked_frame('F', 1, 3, "AB.DO"));
  port.incoming(checked_frame('D', 2, 3, "ab"));
  port.incoming(checked_frame('Z', 3, 3));
  std::vector<std::uint8_t> broken = checked_frame('B', 4, 3);
  broken[broken.size() - 2] = static_cast<std::uint8_t>(broken[broken.size() - 2] ^ 1);
  port.incoming(broken);
  port.incoming(checked_frame('B', 4, 3));
  std::vector<std::uint8_t> file;
  ASSERT_EQ(client.load("AB.DO", file), 0) << client.error();
  const Frames expected_end{checked_frame('Y', 3, 3), checked_frame('N', 4, 3), checked_frame('Y', 4, 3)};
  EXPECT_EQ(Frames(port.writes.end() - 3, port.writes.end()), expected_end);
}

// A full server's listing is text for the screen; m100 takes the names from it.
TEST(ClientCheckTest, AFullServersListingTextGivesTheNames) {
  fakes::ScriptedPort port;
  Client client(port, 2);
  port.incoming(kermit_frame('Y', 0, FULL_INIT));
  port.incoming(kermit_frame('S', 0, FULL_INIT));
  port.incoming(checked_frame('X', 1, 3, "DIRY++.DO"));
  port.incoming(checked_frame('D', 2, 3, "A.DO           2#M#JWORK.SD    <dir>#M#J#M#J17 of 19 entries free#M#J"));
  port.incoming(checked_frame('Z', 3, 3));
  port.incoming(checked_frame('B', 4, 3));
  std::vector<std::uint8_t> listing;
  ASSERT_EQ(client.list(listing), 0) << client.error();
  EXPECT_EQ(std::string(listing.begin(), listing.end()), "A.DO     \r\nWORK.SD  \r\n");
}

TEST(M100Options, CommandLines) {
  const OptionsCase cases[] = {
      {{"dir"}, 0, Verb::DIR, "", {}},
      {{"save", "docs/notes.do"}, 0, Verb::SAVE, "", {{"docs/notes.do", "NOTES.DO"}}},
      {{"save", "a.txt", "MEMO.DO"}, 0, Verb::SAVE, "", {{"a.txt", "MEMO.DO"}}},
      {{"load", "MEMO.DO"}, 0, Verb::LOAD, "", {{"MEMO.DO", "MEMO.DO"}}},
      {{"load", "MEMO.DO", "-"}, 0, Verb::LOAD, "", {{"-", "MEMO.DO"}}},
      {{"cd"}, 0, Verb::CD, "", {}},
      {{"--line", "/dev/ttyUSB0", "--timeout", "250", "--tries", "3", "size", "X.DO"}, 0, Verb::SIZE, "X.DO", {}},
      {{}, -1, Verb::DIR, "", {}},
      {{"frob"}, -1, Verb::DIR, "", {}},
      {{"kill"}, -1, Verb::DIR, "", {}},
      {{"dir", "extra"}, -1, Verb::DIR, "", {}},
      {{"save", "averylongname.txt"}, -1, Verb::SAVE, "", {}},
      {{"save", "-"}, -1, Verb::SAVE, "", {}},
      {{"save", "-", "IN.DO"}, 0, Verb::SAVE, "", {{"-", "IN.DO"}}},
      {{"--timeout", "0", "dir"}, -1, Verb::DIR, "", {}},
      {{"--tries"}, -1, Verb::DIR, "", {}},
      {{"--bogus", "dir"}, -1, Verb::DIR, "", {}},
      {{"--verify", "load", "A.DO"}, 0, Verb::LOAD, "", {{"A.DO", "A.DO"}}},
      {{"--max", "24576", "dir"}, 0, Verb::DIR, "", {}},
      {{"--max", "65536", "dir"}, -1, Verb::DIR, "", {}},
      {{"--max", "x", "dir"}, -1, Verb::DIR, "", {}},
      // Names go out in upper case, as the Model 100 sends them.
      {{"save", "notes.txt", "notes.do"}, 0, Verb::SAVE, "", {{"notes.txt", "NOTES.DO"}}},
      {{"load", "notes.do"}, 0, Verb::LOAD, "", {{"notes.do", "NOTES.DO"}}},
      {{"kill", "old.ba"}, 0, Verb::KILL, "OLD.BA", {}},
      {{"size", "memo.do"}, 0, Verb::SIZE, "MEMO.DO", {}},
      // A save only under a name that a load can ask for.
      {{"save", "a.txt", "NOTES.TXT"}, -1, Verb::SAVE, "", {}},
      {{"save", "a.txt", "NOTES"}, -1, Verb::SAVE, "", {}},
      {{"save", "a.txt", "NOTES."}, -1, Verb::SAVE, "", {}},
      {{"save", "a.txt", "A.CO"}, 0, Verb::SAVE, "", {{"a.txt", "A.CO"}}},
      {{"save", "a.txt", "A.BA"}, 0, Verb::SAVE, "", {{"a.txt", "A.BA"}}},
      {{"save", "a.txt", "MY FILE.DO"}, -1, Verb::SAVE, "", {}},
      {{"save", "a.txt", "TENLETTERS"}, -1, Verb::SAVE, "", {}},
      // A '/' ends a sub-directory's name in crate-store and the mount.
      {{"save", "a.txt", "X/Y.DO"}, -1, Verb::SAVE, "", {}},
      {{"kill", "X/Y.DO"}, -1, Verb::DIR, "", {}},
      {{"save", "a.txt", ""}, -1, Verb::SAVE, "", {}},
      // The default name, as the File Transfer Utility offers one.
      {{"save", "../README.md"}, 0, Verb::SAVE, "", {{"../README.md", "README.DO"}}},
      {{"save", "notes"}, 0, Verb::SAVE, "", {{"notes", "NOTES.DO"}}},
      {{"save", "prog.ba"}, 0, Verb::SAVE, "", {{"prog.ba", "PROG.BA"}}},
      {{"save", "x/game.co"}, 0, Verb::SAVE, "", {{"x/game.co", "GAME.CO"}}},
      {{"save", "my notes.txt"}, -1, Verb::SAVE, "", {}},
      {{"save", "longname.txt"}, -1, Verb::SAVE, "", {}},
      {{"save", "budget.ca"}, 0, Verb::SAVE, "", {{"budget.ca", "BUDGET.CA"}}},
      {{"save", "my.notes.txt"}, 0, Verb::SAVE, "", {{"my.notes.txt", "MY.DO"}}},
      {{"save", "dir/"}, -1, Verb::SAVE, "", {}},
      // cd only to a sub-directory.
      {{"cd", "work.sd"}, 0, Verb::CD, "WORK.SD", {}},
      {{"cd", ""}, 0, Verb::CD, "", {}},
      {{"cd", "  "}, 0, Verb::CD, "  ", {}},
      {{"cd", "WORK"}, -1, Verb::CD, "", {}},
      {{"cd", "WORK.DO"}, -1, Verb::CD, "", {}},
      {{"kill", "WORK.SD"}, 0, Verb::KILL, "WORK.SD", {}},
      // Three or more words: each its own transfer.
      {{"save", "a.do", "b.txt", "c.ba"}, 0, Verb::SAVE, "", {{"a.do", "A.DO"}, {"b.txt", "B.DO"}, {"c.ba", "C.BA"}}},
      // One refused name in a run of several leaves that file out, not the run.
      {{"save", "a.do", "longname.do", "c.do"},
       0,
       Verb::SAVE,
       "",
       {{"a.do", "A.DO"},
        {"longname.do", "",
         "the stored name 'LONGNAME.DO' (made from 'longname.do', as no NAME was given) is longer than 9 "
         "characters: give it a NAME: m100 save longname.do LONGNA.DO"},
        {"c.do", "C.DO"}}},
      {{"save", "a.do", "-", "c.do"},
       0,
       Verb::SAVE,
       "",
       {{"a.do", "A.DO"}, {"-", "", "a save from standard input needs a NAME"}, {"c.do", "C.DO"}}},
      {{"load", "A.DO", "TENLETTERS", "C.DO"},
       0,
       Verb::LOAD,
       "",
       {{"A.DO", "A.DO"},
        {"TENLETTERS", "TENLETTERS", "the stored name 'TENLETTERS' is longer than 9 characters"},
        {"C.DO", "C.DO"}}},
      {{"load", "a.do", "B.DO", "C.BA"}, 0, Verb::LOAD, "", {{"a.do", "A.DO"}, {"B.DO", "B.DO"}, {"C.BA", "C.BA"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Options options;
    std::string problem;
    ASSERT_EQ(parse_words(c.words, options, problem), c.result);
    if (c.result != 0) {
      EXPECT_FALSE(problem.empty());
      continue;
    }
    EXPECT_EQ(options.command.verb, c.verb);
    EXPECT_EQ(options.command.name, c.name);
    EXPECT_EQ(options.command.files, c.files);
  }
}

TEST(M100Options, ARefusedNameIsToldWhy) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"save", "a.txt", "notes.txt"}, "'NOTES.TXT' is no name a load can ask for: it needs a '.' followed by D"},
      {{"save", "longname.txt"},
       "'LONGNAME.DO' (made from 'longname.txt', as no NAME was given) is longer than 9 characters: give it a NAME: "
       "m100 save longname.txt LONGNA.DO"},
      {{"save", "my notes.txt"}, "give it a NAME: m100 save 'my notes.txt' MYNOTE.DO"},
      {{"cd", "work"}, "'WORK' is no sub-directory"},
      {{"save", "a.txt", "a.b.sd"}, "'A.B.SD' holds a '.' followed by S: a kill would take it for a sub-directory"},
      {{"kill", " a.do"}, "' A.DO' begins with a blank, which marks a free entry"},
  };
  for (const auto& [words, reason] : cases) {
    SCOPED_TRACE(testing::PrintToString(words));
    Options options;
    std::string problem;
    EXPECT_EQ(parse_words(words, options, problem), -1);
    EXPECT_NE(problem.find(reason), std::string::npos) << problem;
  }
}

TEST(M100Options, TraceNamesItsFile) {
  const struct {
    std::vector<std::string> words;
    int result;
    std::string trace;
  } cases[] = {
      {{"dir"}, 0, ""},
      {{"--trace", "packets.txt", "dir"}, 0, "packets.txt"},
      {{"--trace", "-", "load", "A.DO"}, 0, "-"},
      {{"--trace"}, -1, ""},
      {{"--trace", "", "dir"}, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Options options;
    std::string problem;
    ASSERT_EQ(parse_words(c.words, options, problem), c.result);
    EXPECT_EQ(options.trace, c.trace);
  }
}

TEST(M100Options, BlockCheckIsThreeUnlessAsked) {
  const std::pair<std::vector<std::string>, int> cases[] = {
      {{"dir"}, 3},
      {{"--check", "1", "dir"}, 1},
      {{"--check", "2", "dir"}, 2},
      {{"--check", "4", "dir"}, -1},
      {{"--check", "0", "dir"}, -1},
      {{"--check"}, -1},
  };
  for (const auto& [arguments, check] : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    std::vector<std::string> words{"m100"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    Options options;
    std::string problem;
    const int result = parse_options(static_cast<int>(argv.size()), argv.data(), options, problem);
    EXPECT_EQ(result == 0 ? options.block_check : -1, check) << problem;
  }
}

TEST(M100Options, HelpAndVersionStopTheParse) {
  for (const std::string option : {"--help", "-h", "--version"}) {
    SCOPED_TRACE(option);
    Options options;
    std::string problem;
    ASSERT_EQ(parse_words({option, "frob"}, options, problem), 0) << problem;
    EXPECT_EQ(options.help, option != "--version");
    EXPECT_EQ(options.version, option == "--version");
  }
}

TEST(M100Options, TimeIsAskedForByItsOption) {
  for (const bool asked : {false, true}) {
    std::vector<std::string> words{"load", "MEMO.DO"};
    if (asked) words.insert(words.begin(), "--time");
    Options options;
    std::string problem;
    ASSERT_EQ(parse_words(words, options, problem), 0);
    EXPECT_EQ(options.time, asked);
    ASSERT_EQ(options.command.files.size(), 1u);
    EXPECT_EQ(options.command.files[0].name, "MEMO.DO");
  }
}

// --connect and --telnet, and --cd, which selects a sub-directory in the
// same exchange as the command.
TEST(M100Options, ConnectTelnetAndCd) {
  Options options;
  std::string problem;
  ASSERT_EQ(parse_words({"--connect", "[::1]:6400", "--telnet", "--cd", "work.sd", "dir"}, options, problem), 0)
      << problem;
  ASSERT_TRUE(options.connect.has_value());
  EXPECT_EQ(options.connect->host, "::1");
  EXPECT_EQ(options.connect->port, 6400);
  EXPECT_TRUE(options.telnet);
  EXPECT_EQ(options.cd_first, "WORK.SD");
  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{"--connect", "6400", "dir"}, "--connect '6400' is no HOST:PORT"},
      {{"--connect"}, "--connect needs HOST:PORT"},
      {{"--telnet", "dir"}, "--telnet needs --connect"},
      {{"--connect", "h:1", "--line", "COM1", "dir"}, "--connect and --line do not go together"},
  };
  for (const auto& [words, expected] : refusals) {
    SCOPED_TRACE(expected);
    Options refused;
    EXPECT_EQ(parse_words(words, refused, problem), -1);
    EXPECT_EQ(problem, expected);
  }
  Options bad_cd;
  EXPECT_EQ(parse_words({"--cd", "NOTES.DO", "dir"}, bad_cd, problem), -1);
  EXPECT_EQ(problem.rfind("--cd: ", 0), 0u) << problem;
}

// Every option that takes a value takes it as the next word or after '=',
// with the same result; a flag given a value, or an empty value, is refused.
TEST(M100Options, ValuesFollowAsTheNextWordOrAfterAnEqualsSign) {
  const auto parsed = [](const std::vector<std::string>& words) {
    Options options;
    std::string problem;
    EXPECT_EQ(parse_words(words, options, problem), 0) << problem;
    return options;
  };
  const std::vector<std::string> separate{"--line",  "/dev/ttyS0", "--timeout", "500",     "--tries",
                                          "3",       "--max",      "24576",     "--check", "1",
                                          "--trace", "t.txt",      "--cd",      "work.sd", "dir"};
  const std::vector<std::string> joined{"--line=/dev/ttyS0", "--timeout=500", "--tries=3",    "--max=24576",
                                        "--check=1",         "--trace=t.txt", "--cd=work.sd", "dir"};
  for (const std::vector<std::string>* words : {&separate, &joined}) {
    SCOPED_TRACE(testing::PrintToString(*words));
    const Options options = parsed(*words);
    EXPECT_EQ(options.line, "/dev/ttyS0");
    EXPECT_TRUE(options.line_given);
    EXPECT_EQ(options.cycle, std::chrono::milliseconds(500));
    EXPECT_EQ(options.tries, 3);
    EXPECT_EQ(options.max_file_size, 24576u);
    EXPECT_EQ(options.block_check, 1);
    EXPECT_EQ(options.trace, "t.txt");
    EXPECT_EQ(options.cd_first, "WORK.SD");
  }
  const Options connected = parsed({"--connect=[::1]:6400", "dir"});
  ASSERT_TRUE(connected.connect.has_value());
  EXPECT_EQ(connected.connect->port, 6400);
  EXPECT_EQ(parsed({"--line=--odd", "dir"}).line, "--odd") << "after '=', all is the value";

  const std::pair<std::vector<std::string>, std::string> refusals[] = {
      {{"--timeout=", "dir"}, "--timeout needs milliseconds (1 to 600000)"},
      {{"--timeout=0", "dir"}, "--timeout needs milliseconds (1 to 600000)"},
      {{"--line=", "dir"}, "--line needs a path"},
      {{"--trace=", "dir"}, "--trace needs a file"},
      {{"--time=1", "dir"}, "--time takes no value"},
      {{"--verify=yes", "dir"}, "--verify takes no value"},
      {{"--connect=h:1", "--telnet=on", "dir"}, "--telnet takes no value"},
      {{"--timeouts=5", "dir"}, "unknown option '--timeouts=5'"},
  };
  for (const auto& [words, expected] : refusals) {
    SCOPED_TRACE(expected);
    Options options;
    std::string problem;
    EXPECT_EQ(parse_words(words, options, problem), -1);
    EXPECT_EQ(problem, expected);
  }
}

}  // namespace
}  // namespace crate::m100
