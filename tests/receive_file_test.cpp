#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "fakes/transfer_rig.h"
#include "link/transfer.h"

namespace crate {
namespace {

using fakes::checked_frame;
using fakes::Frames;
using fakes::kermit_frame;
using fakes::TransferRig;

constexpr std::string_view SERVER_INIT = "~! @-#&";
constexpr std::string_view MODEL100_INIT = "~# @-#&";  // MAXL 94, TIME 3, no pad, CR, '#', '&'

// The Model 100's Send-Init, as the command loop leaves it in packet_data.
int put_send_init(TransferRig& rig, std::string_view data = MODEL100_INIT) {
  std::copy(data.begin(), data.end(), rig.packet_data.begin());
  rig.packet_data[data.size()] = 0;
  return static_cast<int>(data.size());
}

// ---- one state, one packet ----

struct ReceiveRow {
  const char* name;
  char state;    // 'F' or 'D'
  int sequence;  // the number expected
  int tries;
  int previous_tries;
  std::function<void(TransferRig&)> packet;
  char next;
  Frames out;
  int sequence_after;
  int tries_after;
};

auto packet(char type, int sequence, std::string data = "") {
  return [=](TransferRig& rig) { rig.answer(type, sequence, data); };
}
auto bad_check(char type, int sequence) {
  return [=](TransferRig& rig) { rig.answer_with_bad_check(type, sequence); };
}
void silence(TransferRig&) {}

TEST(ReceiveStateTest, Transitions) {
  const auto Y = [](int n, std::string_view data = {}) { return kermit_frame('Y', n, data); };
  const std::string header = "D   %HELLO.DO ";  // 5 bytes
  const std::vector<ReceiveRow> rows = {
      {"F: the header", 'F', 1, 0, 0, packet('F', 1, header), 'D', {Y(1)}, 2, 0},
      {"F: header of 29500 bytes", 'F', 1, 0, 0, packet('F', 1, "D'##,BIG.DO"), 'D', {Y(1)}, 2, 0},
      {"F: header of 29501 bytes", 'F', 1, 0, 0, packet('F', 1, "D'##-BIG.DO"), 'A', {}, 1, 1},
      {"F: header of 32768 bytes", 'F', 1, 0, 0, packet('F', 1, "D(   BIG.DO"), 'A', {}, 1, 1},
      {"F: header with a wrong number", 'F', 1, 0, 0, packet('F', 2, header), 'A', {}, 1, 1},
      {"F: repeated Send-Init",
       'F',
       1,
       2,
       0,
       packet('S', 0, std::string(MODEL100_INIT)),
       'F',
       {Y(0, SERVER_INIT)},
       1,
       0},
      {"F: Send-Init repeated too often", 'F', 1, 0, 11, packet('S', 0), 'A', {}, 1, 1},
      {"F: Send-Init with another number", 'F', 1, 0, 0, packet('S', 3), 'A', {}, 1, 1},
      {"F: repeated end of file", 'F', 1, 0, 0, packet('Z', 0), 'F', {Y(0)}, 1, 0},
      {"F: end of file with its own number", 'F', 1, 0, 0, packet('Z', 1), 'A', {}, 1, 1},
      {"F: data before the header", 'F', 1, 0, 0, packet('D', 1, "x"), 'A', {}, 1, 1},
      {"F: error packet", 'F', 1, 0, 0, packet('E', 1, "stop"), 'A', {}, 1, 1},
      {"F: silence", 'F', 1, 0, 0, silence, 'F', {}, 1, 1},
      {"F: bad check", 'F', 1, 0, 0, bad_check('F', 1), 'F', {}, 1, 1},
      {"F: tries used up", 'F', 1, 11, 0, packet('F', 1, header), 'A', {}, 1, 11},
      {"D: the next data packet", 'D', 2, 3, 0, packet('D', 2, "HELLO"), 'D', {Y(2)}, 3, 0},
      {"D: repeat of the last one", 'D', 3, 0, 0, packet('D', 2, "ABCDEFGHIJ"), 'D', {Y(2, "ABCDEFG")}, 3, 0},
      {"D: repeat of a short one", 'D', 3, 0, 0, packet('D', 2, "AB"), 'D', {Y(2, "AB")}, 3, 0},
      {"D: repeat once too often", 'D', 3, 0, 11, packet('D', 2, "AB"), 'A', {}, 3, 1},
      {"D: data with a number ahead", 'D', 3, 0, 0, packet('D', 5, "AB"), 'A', {}, 3, 1},
      {"D: repeated header", 'D', 2, 0, 0, packet('F', 1, header), 'D', {Y(1)}, 2, 0},
      {"D: header with an unexpected number", 'D', 2, 0, 0, packet('F', 2, header), 'A', {}, 2, 1},
      {"D: end of file", 'D', 3, 0, 0, packet('Z', 3), 'C', {Y(3)}, 4, 1},
      {"D: end of file with a wrong number", 'D', 3, 0, 0, packet('Z', 2), 'A', {}, 3, 1},
      {"D: nak", 'D', 3, 0, 0, packet('N', 3), 'A', {}, 3, 1},
      {"D: Send-Init", 'D', 3, 0, 0, packet('S', 0), 'A', {}, 3, 1},
      {"D: silence", 'D', 3, 5, 0, silence, 'D', {}, 3, 6},
      {"D: bad check", 'D', 3, 0, 0, bad_check('D', 3), 'D', {}, 3, 1},
      {"D: tries used up", 'D', 3, 11, 0, packet('D', 3, "x"), 'A', {}, 3, 11},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TransferRig rig;
    rig.buffer.count = 5;
    rig.state.sequence = row.sequence;
    rig.state.tries = row.tries;
    rig.state.previous_tries = row.previous_tries;
    row.packet(rig);
    const char next = row.state == 'F' ? receive_header_state(rig.transfer) : receive_data_state(rig.transfer);
    EXPECT_EQ(next, row.next);
    EXPECT_EQ(rig.sent(), row.out);
    EXPECT_EQ(rig.state.sequence, row.sequence_after);
    EXPECT_EQ(rig.state.tries, row.tries_after);
  }
}

TEST(ReceiveStateTest, HeaderTakesNameTypeAndSize) {
  TransferRig rig;
  rig.state.sequence = 1;
  rig.state.tries = 0;
  rig.answer('F', 1, "B \"  PROG.BA");
  ASSERT_EQ(receive_header_state(rig.transfer), 'D');
  EXPECT_EQ(std::string(rig.request.file_name.data()), "PROG.BA  ");
  EXPECT_EQ(rig.request.file_type, 'B');
  EXPECT_EQ(rig.buffer.count, 512);
  EXPECT_EQ(rig.state.previous_tries, 1);  // the header took one wait
}

TEST(ReceiveStateTest, TooLargeHeaderStillTakesTheNameButNoCount) {
  TransferRig rig;
  rig.buffer.count = 99;
  rig.state.sequence = 1;
  rig.answer('F', 1, "D////HUGE.DO");
  ASSERT_EQ(receive_header_state(rig.transfer), 'A');
  EXPECT_EQ(std::string(rig.request.file_name.data()), "HUGE.DO  ");
  EXPECT_EQ(rig.buffer.count, 0);  // never beyond the buffer
}

TEST(ReceiveStateTest, RepeatedDataIsNotStoredTwice) {
  TransferRig rig;
  rig.buffer.count = 10;
  rig.state.sequence = 2;
  rig.answer('D', 2, "abc");
  rig.answer('D', 2, "abc");
  ASSERT_EQ(receive_data_state(rig.transfer), 'D');
  ASSERT_EQ(receive_data_state(rig.transfer), 'D');
  EXPECT_EQ(rig.buffer.position, 3);
  EXPECT_EQ(rig.state.previous_tries, 2);  // its one wait and one answered repeat
}

TEST(ReceiveStateTest, InitAnswersWithNumberZeroAndTakesTheParameters) {
  TransferRig rig;
  rig.buffer.position = 40;
  const int length = put_send_init(rig, "H%\"@*#&");  // MAXL 40, TIME 5, 2 pads, EOL LF
  rig.state.data_length = length;
  rig.state.sequence = 0;
  ASSERT_EQ(receive_init_state(rig.transfer), 'F');
  auto expected = kermit_frame('Y', 0, SERVER_INIT, 10);
  expected.insert(expected.begin(), {0, 0});  // the Model 100's padding already applies
  EXPECT_EQ(rig.sent(), Frames{expected});
  EXPECT_EQ(rig.parameters.max_length, 40);
  EXPECT_EQ(rig.parameters.timeout, 5);
  EXPECT_EQ(rig.state.sequence, 1);
  EXPECT_EQ(rig.buffer.position, 0);
}

// ---- whole transfers ----

class ReceiveFileTest : public ::testing::Test {
 protected:
  int run() { return receive_file(rig.transfer, put_send_init(rig)); }
  std::string stored() const {
    return std::string(rig.buffer.data.begin(), rig.buffer.data.begin() + rig.buffer.count);
  }

  TransferRig rig;
};

TEST_F(ReceiveFileTest, FileInTwoDataPackets) {
  rig.answer('F', 1, "D  !$NOTES.DO");  // 20 bytes
  rig.answer('D', 2, "Dear Model 100,#M#J");
  rig.answer('D', 3, "hi&!");
  rig.answer('Z', 4);
  EXPECT_EQ(run(), TRANSFER_DONE);
  EXPECT_EQ(rig.state.state, 'C');
  EXPECT_EQ(rig.sent(), (Frames{kermit_frame('Y', 0, SERVER_INIT), kermit_frame('Y', 1), kermit_frame('Y', 2),
                                kermit_frame('Y', 3), kermit_frame('Y', 4)}));
  EXPECT_EQ(rig.host.saves, 1);
  EXPECT_EQ(stored(), "Dear Model 100,\r\nhi\xA1");
  EXPECT_EQ(std::string(rig.request.file_name.data()), "NOTES.DO ");
  EXPECT_EQ(rig.parameters.timeout, 3);
}

// A side that does no eighth-bit quoting sends '&' as it is.
TEST_F(ReceiveFileTest, NoEighthBitQuotingTakesAmpersandAsItIs) {
  for (const std::string_view qbin : {"N", " ", "?"}) {
    SCOPED_TRACE(qbin);
    TransferRig r;
    const int length = put_send_init(r, "~# @-#" + std::string(qbin));
    r.answer('F', 1, "D   $A.DO");
    r.answer('D', 2, "&A##Y");
    r.answer('Z', 3);
    EXPECT_EQ(receive_file(r.transfer, length), TRANSFER_DONE);
    EXPECT_EQ(std::string(r.buffer.data.begin(), r.buffer.data.begin() + 4), "&A#Y");
  }
}

TEST_F(ReceiveFileTest, AgreementToTheServersPrefixDecodesAmpersand) {
  const int length = put_send_init(rig, "~# @-#Y");
  rig.answer('F', 1, "D   #A.DO");
  rig.answer('D', 2, "&AY#&");
  rig.answer('Z', 3);
  EXPECT_EQ(receive_file(rig.transfer, length), TRANSFER_DONE);
  EXPECT_EQ(stored(), "\xC1Y&");
}

// A packet is answered while its end-of-line character is still to come,
// until one is refused; from then on that character is read first.
TEST_F(ReceiveFileTest, AnswersComeBeforeTheEndOfLineUntilDamageIsSeen) {
  rig.answer('F', 1, "D   %NOTES.DO");  // 5 bytes
  rig.answer('D', 2, "He");
  rig.answer('D', 3, "l\x02");  // a raw control character: damaged on the line
  rig.answer('D', 3, "llo");
  rig.answer('Z', 4);
  EXPECT_EQ(run(), TRANSFER_DONE);
  EXPECT_EQ(stored(), "Hello");
  // Y 0 goes before anything is read; Y 1 and Y 2 before the end of line;
  // Y 3 after it (the next packet's SOH is next); Y 4 at the end.
  EXPECT_EQ(rig.port.next_at_write, (std::vector<int>{SOH, 13, 13, SOH, fakes::ScriptedPort::SILENCE}));
  EXPECT_TRUE(rig.link.careful());  // the transfer is over
}

TEST_F(ReceiveFileTest, SendInitNumberedFiveIsAnsweredWithZero) {
  rig.answer('F', 1, "D    E.DO");
  rig.answer('Z', 2);
  EXPECT_EQ(run(), TRANSFER_DONE);  // the loop received 'S' 5; the machine never sees the number
  EXPECT_EQ(rig.sent()[0], kermit_frame('Y', 0, SERVER_INIT));
}

TEST_F(ReceiveFileTest, EmptyFile) {
  rig.answer('F', 1, "D    EMPTY.DO");
  rig.answer('Z', 2);
  EXPECT_EQ(run(), TRANSFER_DONE);
  EXPECT_EQ(rig.buffer.count, 0);
  EXPECT_EQ(rig.host.saves, 1);
  EXPECT_EQ(rig.sent().back(), kermit_frame('Y', 2));
}

TEST_F(ReceiveFileTest, BytesNotReceivedAreStoredAsZeros) {
  std::fill(rig.buffer.data.begin(), rig.buffer.data.end(), 0xAA);  // an earlier file
  rig.answer('F', 1, "D   (SHORT.DO");                              // 8 bytes announced
  rig.answer('D', 2, "abc");
  rig.answer('Z', 3);
  EXPECT_EQ(run(), TRANSFER_DONE);
  EXPECT_EQ(stored(), std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(rig.buffer.data[8], 0xAA);  // nothing beyond the announced size is touched
}

TEST_F(ReceiveFileTest, BytesBeyondTheAnnouncedSizeAreCut) {
  rig.answer('F', 1, "D   \"CUT.DO");  // 2 bytes announced
  rig.answer('D', 2, "abcdef");
  rig.answer('Z', 3);
  EXPECT_EQ(run(), TRANSFER_DONE);
  EXPECT_EQ(stored(), "ab");
}

TEST_F(ReceiveFileTest, DataBeyondTheFileBufferIsDropped) {
  TransferRig small(8);
  const int length = put_send_init(small);
  small.answer('F', 1, "D   (FULL.DO");  // 8 bytes: the whole buffer
  small.answer('D', 2, "12345");
  small.answer('D', 3, "6789ABCDEF");
  small.answer('D', 4, "GHIJ");
  small.answer('Z', 5);
  EXPECT_EQ(receive_file(small.transfer, length), TRANSFER_DONE);
  EXPECT_EQ(small.buffer.position, 8);
  EXPECT_EQ(std::string(small.buffer.data.begin(), small.buffer.data.end()), "12345678");
  EXPECT_EQ(small.sent().size(), 6u);  // every packet acknowledged
}

TEST_F(ReceiveFileTest, EditionsBufferSizeIsTheLimit) {
  TransferRig v1(24576);
  const int length = put_send_init(v1);
  v1.answer('F', 1, "D&   BIG.DO");  // 24576 bytes: accepted
  v1.answer('E', 2, "give up");
  receive_file(v1.transfer, length);
  EXPECT_EQ(v1.sent().size(), 2u);

  TransferRig over(24576);
  const int length2 = put_send_init(over);
  over.answer('F', 1, "D&  !BIG.DO");  // 24577 bytes: refused without answer
  EXPECT_EQ(receive_file(over.transfer, length2), TRANSFER_GIVEN_UP);
  EXPECT_EQ(over.sent().size(), 1u);
  EXPECT_EQ(over.state.refused_size, 24577);
}


TEST_F(ReceiveFileTest, FailedSaveSendsTheErrorInsteadOfTheAck) {
  rig.host.save_result = -1;
  rig.answer('F', 1, "D   !NEW.DO");
  rig.answer('D', 2, "x");
  rig.answer('Z', 3);
  EXPECT_EQ(run(), TRANSFER_GIVEN_UP);
  EXPECT_EQ(rig.state.state, 'A');
  const Frames sent = rig.sent();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[3], kermit_frame('E', 0, "PC: Directory Full Error"));
}

TEST_F(ReceiveFileTest, SilenceAfterTheInitGivesUpAfterElevenWaits) {
  EXPECT_EQ(run(), TRANSFER_GIVEN_UP);
  EXPECT_EQ(rig.sent(), Frames{kermit_frame('Y', 0, SERVER_INIT)});
  EXPECT_EQ(std::count(rig.port.events.begin(), rig.port.events.end(), 'F'), 11);  // one flush per wait
  EXPECT_EQ(rig.host.saves, 0);
}

TEST_F(ReceiveFileTest, LostAcknowledgementsAreRepeated) {
  rig.answer('S', 0, std::string(MODEL100_INIT));  // our 'Y' 0 was lost
  rig.answer('F', 1, "D   $LOST.DO");
  rig.answer('F', 1, "D   $LOST.DO");  // our 'Y' 1 was lost
  rig.answer('D', 2, "ab");
  rig.port.silence(3);
  rig.answer('D', 2, "ab");  // our 'Y' 2 was lost
  rig.answer('D', 3, "cd");
  rig.answer('Z', 4);
  EXPECT_EQ(run(), TRANSFER_DONE);
  EXPECT_EQ(rig.sent(), (Frames{kermit_frame('Y', 0, SERVER_INIT), kermit_frame('Y', 0, SERVER_INIT),
                                kermit_frame('Y', 1), kermit_frame('Y', 1), kermit_frame('Y', 2),
                                kermit_frame('Y', 2, "ab"), kermit_frame('Y', 3), kermit_frame('Y', 4)}));
  EXPECT_EQ(stored(), "abcd");
}

// Packets whose check passed but whose contents no sender makes are damaged:
// they get no answer, and the sender's repeat is taken.
TEST_F(ReceiveFileTest, DamagedPacketsThatPassTheCheckAreWaitedForAgain) {
  rig.answer('F', 1, "D  x$OK.DO");  // a size digit out of range
  rig.answer('F', 1, "D   $OK.DO");
  rig.answer('D', 2, "a\x05");  // a raw control character
  rig.answer('D', 2, "ab#");    // a prefix with no character
  rig.answer('D', 2, "ab");
  rig.answer('D', 3, "c&&d");  // two eighth-bit prefixes
  rig.answer('D', 3, "cd");
  rig.answer('Z', 4);
  EXPECT_EQ(run(), TRANSFER_DONE);
  EXPECT_EQ(rig.sent(), (Frames{kermit_frame('Y', 0, SERVER_INIT), kermit_frame('Y', 1), kermit_frame('Y', 2),
                                kermit_frame('Y', 3), kermit_frame('Y', 4)}));
  EXPECT_EQ(stored(), "abcd");
}

// ---- a full Kermit (C-Kermit, G-Kermit) as the sender ----

// C-Kermit's Send-Init asking for block check 3, as it goes on the line.
constexpr std::string_view C_KERMIT_INIT = "~& @-#Y3~^>J)0___F\"U1@";

// The Send-Init with its CHKT (the eighth character) replaced.
std::string with_chkt(std::string_view init, char chkt) {
  std::string s(init);
  s[CHKT_FIELD] = chkt;
  return s;
}

struct AgreementCase {
  const char* name;
  std::string send_init;
  std::string answer;  // the server's Send-Init in its acknowledgement
  int block_check;     // of every packet after the exchange
  bool full;           // the transfer ends with a break
};

// A Send-Init that reaches CAPAS is a full Kermit's: its block check is
// agreed and used from the file header on, and the break ends the transfer.
// Eight or nine fields are still the Model 100's: seven fields back, check 1.
TEST_F(ReceiveFileTest, BlockCheckIsAgreedWithAFullKermitOnly) {
  const AgreementCase cases[] = {
      {"C-Kermit, check 3", std::string(C_KERMIT_INIT), "~! @-#&3 (", 3, true},
      {"check 2", with_chkt(C_KERMIT_INIT, '2'), "~! @-#&2 (", 2, true},
      {"check 1", with_chkt(C_KERMIT_INIT, '1'), "~! @-#&1 (", 1, true},
      {"check B", with_chkt(C_KERMIT_INIT, 'B'), "~! @-#&1 (", 1, true},
      {"check 4", with_chkt(C_KERMIT_INIT, '4'), "~! @-#&1 (", 1, true},
      {"check 0", with_chkt(C_KERMIT_INIT, '0'), "~! @-#&1 (", 1, true},
      {"check blank", with_chkt(C_KERMIT_INIT, ' '), "~! @-#&1 (", 1, true},
      {"ten fields exactly", "~# @-#&3  ", "~! @-#&3 (", 3, true},
      {"eight fields", "~# @-#&3", std::string(SERVER_INIT), 1, false},
      {"nine fields", "~# @-#&3~", std::string(SERVER_INIT), 1, false},
      {"the Model 100's seven", std::string(MODEL100_INIT), std::string(SERVER_INIT), 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRig r;
    const int n = put_send_init(r, c.send_init);
    // A full Kermit prefixes the size digit '#' (3) of the header as data.
    r.answer('F', 1, c.full ? "D   ##AB.DO" : "D   #AB.DO", c.block_check);
    r.answer('D', 2, "a\x02#Y", c.block_check);  // a bare control character only a full Kermit may send
    r.answer('D', 2, "a#Y", c.block_check);
    r.answer('Z', 3, {}, c.block_check);
    if (c.full) r.answer('B', 4, {}, c.block_check);
    EXPECT_EQ(receive_file(r.transfer, n), TRANSFER_DONE);
    const auto ack = [&](int sequence, std::string_view data = {}) {
      return checked_frame('Y', sequence, c.block_check, data);
    };
    // The Model 100's packet with the bare ^B is damage, waited for again; a
    // full Kermit's is taken, and the same packet again is a repeat.
    const Frames expected = c.full
                                ? Frames{kermit_frame('Y', 0, c.answer), ack(1), ack(2), ack(2, "a#Y"), ack(3), ack(4)}
                                : Frames{kermit_frame('Y', 0, c.answer), ack(1), ack(2), ack(3)};
    EXPECT_EQ(r.sent(), expected);
    EXPECT_EQ(std::string(r.buffer.data.begin(), r.buffer.data.begin() + r.buffer.count),
              c.full ? std::string("a\x02\x19") : std::string("a\x19\0", 3));
    EXPECT_EQ(r.host.saves, 1);
    EXPECT_EQ(r.link.block_check(), BLOCK_CHECK_1);  // back to 1 once the transfer is over
  }
}

// A header that announces more than the buffer holds ends the transfer: the
// Model 100 is told nothing, as ever; a full Kermit, which would send the
// header again until its tries ran out, is told at once in an 'E' packet.
// Either way the refusal is told apart from a transfer that ran out of tries.
TEST_F(ReceiveFileTest, AFileTooLargeIsRefusedAndAFullKermitIsToldSo) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full ? "a full Kermit" : "the Model 100");
    TransferRig r(24576);
    const int n = full ? put_send_init(r, C_KERMIT_INIT) : put_send_init(r);
    r.answer('F', 1, full ? "D#&  !BIG.DO" : "D&  !BIG.DO", full ? 3 : 1);
    EXPECT_EQ(receive_file(r.transfer, n), TRANSFER_GIVEN_UP);
    EXPECT_EQ(r.state.refused_size, 24577);
    const Frames sent = r.sent();
    ASSERT_EQ(sent.size(), full ? 2u : 1u);
    if (full) {
      EXPECT_EQ(sent[1], checked_frame('E', 0, 3, FILE_TOO_LARGE));
    }
    EXPECT_EQ(r.host.refusals, full ? 1 : 0);
  }
  // A transfer that runs out of tries is no refusal.
  rig.answer('F', 1, "D   !NEW.DO");
  EXPECT_EQ(run(), TRANSFER_GIVEN_UP);
  EXPECT_EQ(rig.state.refused_size, -1);
}

// Every value in every field of a full Kermit's Send-Init: one answer of
// the server's ten fields with block check 1, its CHKT '2' or '3' only when
// asked for exactly so, usable parameters, and nothing stored.
TEST(ReceiveInitTest, EveryValueOfEveryFieldIsAnsweredSafely) {
  for (int field = 0; field < FULL_SEND_INIT_LENGTH; ++field) {
    for (int value = 0; value < 256; ++value) {
      TransferRig r;
      std::string init(C_KERMIT_INIT.substr(0, FULL_SEND_INIT_LENGTH));
      init[static_cast<std::size_t>(field)] = static_cast<char>(value);
      EXPECT_EQ(receive_file(r.transfer, put_send_init(r, init)), TRANSFER_GIVEN_UP);  // silence after it
      const Frames sent = r.sent();
      ASSERT_GE(sent.size(), 1u);
      const bool asked = field == CHKT_FIELD && (value == '2' || value == '3');
      const char chkt = field == CHKT_FIELD ? (asked ? static_cast<char>(value) : '1') : '3';
      std::string answer = "~! @-#&";
      answer += chkt;
      answer += " (";
      // The answer goes with the padding and end of line the Send-Init asked for.
      const std::vector<std::uint8_t>& frame = sent[0];
      const auto soh = std::find(frame.begin(), frame.end(), SOH);
      ASSERT_NE(soh, frame.end()) << field << " " << value;
      auto expected = kermit_frame('Y', 0, answer, r.parameters.end_of_line);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), soh, frame.end())) << field << " " << value;
      EXPECT_EQ(r.host.saves, 0);
      EXPECT_LE(r.parameters.max_length, MAX_PACKET_LENGTH);
      EXPECT_GE(r.parameters.timeout, MIN_TIMEOUT);
      EXPECT_EQ(r.link.block_check(), BLOCK_CHECK_1);
    }
  }
}

// A full Kermit sends several files in one transfer: each is stored on its
// end of file; the break ends the transfer. The lost answer to its Send-Init
// is repeated with check 1, as the Send-Init itself has.
TEST_F(ReceiveFileTest, FullKermitSendsSeveralFilesThenTheBreak) {
  const int n = put_send_init(rig, C_KERMIT_INIT);
  rig.answer('S', 0, C_KERMIT_INIT);    // our 'Y' 0 was lost
  rig.answer('F', 1, "D   #&A.DO", 3);  // size 6, its '&' prefixed
  rig.answer('D', 2, "abcdef", 3);
  rig.answer('Z', 3, {}, 3);
  rig.answer('Z', 3, {}, 3);  // our 'Y' 3 was lost
  rig.answer('F', 4, "D   !B.DO", 3);
  rig.answer('D', 5, "c", 3);
  rig.answer('Z', 6, {}, 3);
  rig.answer('B', 7, {}, 3);
  EXPECT_EQ(receive_file(rig.transfer, n), TRANSFER_DONE);
  const auto ack = [](int sequence) { return checked_frame('Y', sequence, 3); };
  EXPECT_EQ(rig.sent(), (Frames{kermit_frame('Y', 0, "~! @-#&3 ("), kermit_frame('Y', 0, "~! @-#&3 ("), ack(1), ack(2),
                                ack(3), ack(3), ack(4), ack(5), ack(6), ack(7)}));
  EXPECT_EQ(rig.host.saves, 2);
  EXPECT_EQ(std::string(rig.request.file_name.data()), "B.DO     ");
  EXPECT_EQ(std::string(rig.buffer.data.begin(), rig.buffer.data.begin() + rig.buffer.count), "c");
}

// What the line or a confused sender may bring under a 16-bit check: a packet
// whose check characters were damaged is asked for again with a negative
// acknowledgement;
// a break before the end of file ends the transfer with nothing stored, from
// a full Kermit as from the Model 100; so does a break numbered wrong.
TEST_F(ReceiveFileTest, DamagedCrcAndEarlyBreakStoreNothingWrong) {
  rig.answer('F', 1, "D   \"A.DO", 3);
  rig.answer_with_bad_check('D', 2, "ab", 3);
  rig.answer('D', 2, "ab", 3);
  rig.answer_with_bad_check('Z', 3, {}, 3);
  rig.answer('Z', 3, {}, 3);
  rig.answer('B', 4, {}, 3);
  EXPECT_EQ(receive_file(rig.transfer, put_send_init(rig, C_KERMIT_INIT)), TRANSFER_DONE);
  const Frames sent = rig.sent();
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[2], checked_frame('N', 2, 3));
  EXPECT_EQ(sent[4], checked_frame('N', 3, 3));
  EXPECT_EQ(rig.host.saves, 1);
  EXPECT_EQ(std::string(rig.buffer.data.begin(), rig.buffer.data.begin() + rig.buffer.count), "ab");

  struct Early {
    const char* name;
    std::string_view send_init;
    int block_check;
    std::vector<std::pair<char, int>> packets;  // after the Send-Init
  };
  const Early cases[] = {
      {"full Kermit, break among the data", C_KERMIT_INIT, 3, {{'F', 1}, {'D', 2}, {'B', 3}}},
      {"full Kermit, break with the wrong number", C_KERMIT_INIT, 3, {{'F', 1}, {'D', 2}, {'Z', 3}, {'B', 9}}},
      {"Model 100, break in place of the header", MODEL100_INIT, 1, {{'B', 1}}},
      {"Model 100, break among the data", MODEL100_INIT, 1, {{'F', 1}, {'D', 2}, {'B', 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRig r;
    const int n = put_send_init(r, c.send_init);
    for (const auto& [type, sequence] : c.packets) {
      r.answer(type, sequence, type == 'F' ? "D   \"A.DO" : type == 'D' ? "ab" : "", c.block_check);
    }
    EXPECT_EQ(receive_file(r.transfer, n), TRANSFER_GIVEN_UP);
    EXPECT_EQ(r.host.saves, c.packets.back().second == 9 ? 1 : 0);
    EXPECT_EQ(r.link.block_check(), BLOCK_CHECK_1);
  }
}

// C-Kermit's Send-Init asking for block check 1, so that the frames read easily.
std::string c_kermit_check_one() { return with_chkt(C_KERMIT_INIT, '1'); }

struct FullPeerFile {
  const char* name;
  std::string header;                   // as it goes on the line (prefixed)
  std::vector<std::string> attributes;  // one 'A' packet each, before the data
  std::string data;                     // one 'D' packet (empty: none)
  std::string end;                      // the data of the 'Z'
  // What comes of it:
  std::string stored;         // the file stored ("" with saves 0: nothing)
  int saves;                  // 0 or 1
  std::string attribute_ack;  // the data of the answer to the attributes
  std::string refusal;        // the text it was refused with ("": none)
  std::string name_given;     // what the host was given as a plain name ("": none)
};

// A full Kermit's file: the header is the Model 100's (whose size the data
// must match) or a plain name; a binary file's exact-length attribute is the
// size its data must have, while a text file (or one without attributes) is
// the bytes received; a size over the buffer is refused in the answer to the
// attributes, and the file's end then asks to discard it.
TEST(FullPeerReceiveTest, HeaderAttributesAndDataDecideWhatIsStored) {
  const FullPeerFile cases[] = {
      {"plain name, no attributes", "notes.txt", {}, "ab#M#J", "", "ab\r\n", 1, "", "", "notes.txt"},
      {"plain name, text attribute", "n.txt", {"\"#AMJ1!2"}, "ab#M#J", "", "ab\r\n", 1, "", "", "n.txt"},
      {"plain name, binary of that length", "p.co", {"\"\"B81!4"}, "ab#M#J", "", "ab\r\n", 1, "", "", "p.co"},
      {"plain name, binary of another length",
       "p.co",
       {"\"\"B81!5"},
       "ab#M#J",
       "",
       "",
       0,
       "",
       std::string(SIZE_NOT_AS_ANNOUNCED),
       "p.co"},
      {"plain name, length without a type", "p.co", {"1!5"}, "ab", "", "ab", 1, "", "", "p.co"},
      {"Model 100 header of the size sent", "D   $AB.DO    ", {"\"#AMJ1!9"}, "abcd", "", "abcd", 1, "", "", ""},
      {"Model 100 header of another size",
       "D   %AB.DO    ",
       {},
       "abcd",
       "",
       "",
       0,
       "",
       std::string(SIZE_NOT_AS_ANNOUNCED),
       ""},
      {"Model 100 header, its '#' size digit prefixed", "D   ##AB.DO", {}, "abc", "", "abc", 1, "", "", ""},
      {"exact length over the buffer", "big.co", {"\"\"B81%29501"}, "", "D", "", 0, "N1", "", "big.co"},
      {"exact length of the buffer", "big.co", {"1%29500"}, "", "D", "", 0, "", "", "big.co"},
      {"kilobytes over the buffer", "big.co", {"!\"30"}, "", "D", "", 0, "N!", "", "big.co"},
      {"kilobytes that may still fit", "big.co", {"!\"29"}, "ab", "", "ab", 1, "", "", "big.co"},
      {"exact length before kilobytes",
       "big.co",
       {"!\"99\"\"B81\"10"},
       "ab",
       "",
       "",
       0,
       "",
       std::string(SIZE_NOT_AS_ANNOUNCED),
       "big.co"},
      {"other attributes taken and ignored",
       "a.do",
       {".\"U1#120261230 17:35:19,#644-!3@ "},
       "x",
       "",
       "x",
       1,
       "",
       "",
       "a.do"},
      {"a length past the packet", "a.do", {"1%12"}, "x", "", "", 0, "", std::string(BAD_ATTRIBUTES), "a.do"},
      {"a length of no digits", "a.do", {"1\"1x"}, "x", "", "", 0, "", std::string(BAD_ATTRIBUTES), "a.do"},
      {"a length of ten digits", "a.do", {"1*0000000001"}, "x", "", "", 0, "", std::string(BAD_ATTRIBUTES), "a.do"},
      {"a tag without its length", "a.do", {"\""}, "x", "", "", 0, "", std::string(BAD_ATTRIBUTES), "a.do"},
      {"end of file that discards", "a.do", {}, "xy", "D", "", 0, "", "", "a.do"},
      {"refused, then data all the same",
       "big.co",
       {"1%29501"},
       "x",
       "",
       "",
       0,
       "N1",
       std::string(FILE_TOO_LARGE),
       "big.co"},
      {"refused, then an end that keeps it",
       "big.co",
       {"1%29501"},
       "",
       "",
       "",
       0,
       "N1",
       std::string(FILE_TOO_LARGE),
       "big.co"},
  };
  for (const FullPeerFile& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRig r;
    const int n = put_send_init(r, c_kermit_check_one());
    int sequence = 1;
    r.answer('F', sequence++, c.header);
    for (const std::string& a : c.attributes) r.answer('A', sequence++, a);
    if (!c.data.empty()) r.answer('D', sequence++, c.data);
    r.answer('Z', sequence++, c.end);
    r.answer('B', sequence, {});
    const bool given_up = !c.refusal.empty();
    EXPECT_EQ(receive_file(r.transfer, n), given_up ? TRANSFER_GIVEN_UP : TRANSFER_DONE);
    EXPECT_EQ(r.host.saves, c.saves);
    if (c.saves == 1) {
      EXPECT_EQ(std::string(r.buffer.data.begin(), r.buffer.data.begin() + r.buffer.count), c.stored);
    }
    EXPECT_EQ(r.host.refusals, given_up ? 1 : 0);
    if (given_up) {
      EXPECT_EQ(r.host.error_text, c.refusal);
    }
    EXPECT_EQ(r.host.plain_names,
              c.name_given.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.name_given});
    const Frames sent = r.sent();
    if (!c.attributes.empty() && c.refusal != BAD_ATTRIBUTES) {
      ASSERT_GT(sent.size(), 2u);
      EXPECT_EQ(sent[2], kermit_frame('Y', 2, c.attribute_ack));
    }
  }
}

// An attribute packet of any tag whose length runs past it is refused with
// an error packet, and nothing is stored.
TEST(FullPeerReceiveTest, AttributesOfEveryTagWithABadLengthAreRefused) {
  for (int tag = '!'; tag <= '~'; ++tag) {
    SCOPED_TRACE(tag);
    TransferRig r;
    const int n = put_send_init(r, c_kermit_check_one());
    r.answer('F', 1, "a.do");
    r.answer('A', 2, std::string(1, static_cast<char>(tag)) + "(short");
    r.answer('D', 3, "x");
    r.answer('Z', 4);
    EXPECT_EQ(receive_file(r.transfer, n), TRANSFER_GIVEN_UP);
    EXPECT_EQ(r.host.saves, 0);
    EXPECT_EQ(r.sent().back(), kermit_frame('E', 0, BAD_ATTRIBUTES));
  }
}

// A plain name that the host refuses ends the transfer with its error
// packet in place of the header's acknowledgement; nothing is stored.
TEST(FullPeerReceiveTest, ARefusedPlainNameStoresNothing) {
  TransferRig r;
  r.host.name_result = -1;
  const int n = put_send_init(r, c_kermit_check_one());
  r.answer('F', 1, "my notes.txt");
  r.answer('D', 2, "ab");
  EXPECT_EQ(receive_file(r.transfer, n), TRANSFER_GIVEN_UP);
  EXPECT_EQ(r.host.saves, 0);
  EXPECT_EQ(r.sent(), (Frames{kermit_frame('Y', 0, "~! @-#&1 ("), kermit_frame('E', 0, "PC: No file name")}));
}

// Data that runs past the FileBuffer is refused, from a full peer with a
// plain name as with a header; the Model 100's is dropped there.
TEST(FullPeerReceiveTest, DataPastTheBufferIsRefused) {
  TransferRig r(4);
  const int n = put_send_init(r, c_kermit_check_one());
  r.answer('F', 1, "a.do");
  r.answer('D', 2, "abc");
  r.answer('D', 3, "de");
  r.answer('Z', 4);
  EXPECT_EQ(receive_file(r.transfer, n), TRANSFER_GIVEN_UP);
  EXPECT_EQ(r.host.error_text, FILE_TOO_LARGE);
  EXPECT_EQ(r.host.saves, 0);
}

// Each file after the first is told to the host before its header is taken
// (for the request log), a discarded one too; a repeated attribute packet is
// answered again as it was.
TEST(FullPeerReceiveTest, EveryFileAfterTheFirstIsToldAndRepeatsAreAnsweredAgain) {
  TransferRig r;
  const int n = put_send_init(r, c_kermit_check_one());
  r.answer('F', 1, "big.co");
  r.answer('A', 2, "1%29501");
  r.answer('A', 2, "1%29501");  // our refusal was lost
  r.answer('Z', 3, "D");
  r.answer('F', 4, "a.do");
  r.answer('D', 5, "x");
  r.answer('Z', 6);
  r.answer('F', 7, "b.do");
  r.answer('Z', 8);
  r.answer('B', 9);
  EXPECT_EQ(receive_file(r.transfer, n), TRANSFER_DONE);
  EXPECT_EQ(r.host.next_files, 2);
  EXPECT_EQ(r.host.saves, 2);
  EXPECT_EQ(r.host.plain_names, (std::vector<std::string>{"big.co", "a.do", "b.do"}));
  const Frames sent = r.sent();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[2], kermit_frame('Y', 2, "N1"));
  EXPECT_EQ(sent[3], kermit_frame('Y', 2, "N1"));
  EXPECT_EQ(r.state.files_done, 3);
}

// ---- a noisy line ----

// A peer that sends again each time the server's wait runs out, its copies
// damaged: the silence and the damaged copy after it are one try, so the
// server waits as long as the peer goes on sending, and the tries stay the
// limit of a peer that has gone silent. The Model 100 gets no answer, a full
// Kermit a negative acknowledgement of the packet expected each time.
TEST(NoisyLineReceiveTest, EachResendIsOneTry) {
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full);
    TransferRig r;
    const int n = put_send_init(r, full ? c_kermit_check_one() : std::string(MODEL100_INIT));
    for (int resend = 0; resend < MAX_TRIES; ++resend) {
      r.port.silence();
      r.answer_with_bad_check('F', 1, "D   \"A.DO     ");
    }
    r.answer('F', 1, "D   \"A.DO     ");
    r.answer('D', 2, "ab");
    r.answer('Z', 3);
    if (full) r.answer('B', 4);
    EXPECT_EQ(receive_file(r.transfer, n), TRANSFER_DONE);
    const Frames sent = r.sent();
    // The answer to the Send-Init, a negative acknowledgement for each silence
    // and each damaged copy (a full peer's), then the acknowledgements.
    ASSERT_EQ(sent.size(), 1u + (full ? 2u * MAX_TRIES : 0u) + (full ? 4u : 3u));
    if (full) {
      for (std::size_t i = 1; i <= 2u * MAX_TRIES; ++i) EXPECT_EQ(sent[i], kermit_frame('N', 1));
    }
    EXPECT_EQ(r.host.saves, 1);
  }

  // Damaged copies that come without a silence between them are a try each.
  TransferRig storm;
  const int n = put_send_init(storm);
  for (int copy = 0; copy <= MAX_TRIES; ++copy) storm.answer_with_bad_check('F', 1, "D   \"A.DO     ");
  storm.answer('F', 1, "D   \"A.DO     ");
  EXPECT_EQ(receive_file(storm.transfer, n), TRANSFER_GIVEN_UP);
  EXPECT_TRUE(storm.state.exhausted);
  EXPECT_EQ(storm.sent().size(), 1u);

  // A peer gone silent: eleven waits, as ever.
  TransferRig silent;
  EXPECT_EQ(receive_file(silent.transfer, put_send_init(silent)), TRANSFER_GIVEN_UP);
  EXPECT_TRUE(silent.state.exhausted);
}

// A full Kermit whose packets keep failing, or that keeps sending a packet
// of another number, ends the transfer within its tries; a data packet
// whose length shrinks is taken as it is; a peer that sends copies faster
// than they are read gets each answered once as a repeat, within the
// repeats allowed.
TEST(NoisyLineReceiveTest, MisbehavingPeersEndWithinTheirTries) {
  TransferRig failing;
  int n = put_send_init(failing, c_kermit_check_one());
  failing.answer('F', 1, "a.do");
  for (int i = 0; i < 3 * MAX_TRIES; ++i) failing.answer_with_bad_check('D', 2, "ab");
  EXPECT_EQ(receive_file(failing.transfer, n), TRANSFER_GIVEN_UP);
  EXPECT_EQ(failing.host.saves, 0);
  EXPECT_LE(failing.sent().size(), 2u + MAX_TRIES + 1);

  TransferRig shrinking;
  n = put_send_init(shrinking, c_kermit_check_one());
  shrinking.answer('F', 1, "a.do");
  shrinking.answer('D', 2, std::string(80, 'a'));
  shrinking.answer('D', 3, std::string(10, 'b'));
  shrinking.answer('D', 4, "c");
  shrinking.answer('Z', 5);
  shrinking.answer('B', 6);
  EXPECT_EQ(receive_file(shrinking.transfer, n), TRANSFER_DONE);
  EXPECT_EQ(shrinking.buffer.count, 91);

  TransferRig flood;
  n = put_send_init(flood, c_kermit_check_one());
  flood.answer('F', 1, "a.do");
  flood.answer('D', 2, "ab");
  for (int i = 0; i < 3 * MAX_TRIES; ++i) flood.answer('D', 2, "ab");
  EXPECT_EQ(receive_file(flood.transfer, n), TRANSFER_GIVEN_UP);
  EXPECT_EQ(flood.host.saves, 0);
}

TEST_F(ReceiveFileTest, ErrorPacketEndsWithoutAnswerAndStoreUntouched) {
  rig.answer('F', 1, "D   $STOP.DO");
  rig.answer('E', 2, "Model 100 stopped");
  EXPECT_EQ(run(), TRANSFER_GIVEN_UP);
  EXPECT_EQ(rig.sent().size(), 2u);
  EXPECT_EQ(rig.host.saves, 0);
}

}  // namespace
}  // namespace crate
