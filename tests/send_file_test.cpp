#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fakes/transfer_rig.h"
#include "link/encoding.h"
#include "link/transfer.h"

namespace crate {
namespace {

using fakes::checked_frame;
using fakes::Frames;
using fakes::kermit_frame;
using fakes::TransferRig;

constexpr std::string_view MODEL100_INIT = "~! @-#&";  // MAXL 94, TIME 1, no pad, CR, '#', '&'
constexpr std::string_view SERVER_INIT = "~! @-#&";
constexpr std::string_view HELLO = "HELLO";
const std::string HELLO_HEADER = std::string("D") + "   %" + "HELLO.DO ";  // type, size 5, name

// ---- one state, one answer ----

struct SendRow {
  const char* name;
  char state;    // the state run
  int sequence;  // its packet's number
  int tries;     // attempts already made
  std::function<void(TransferRig&)> answer;
  char next;   // the state it gives
  Frames out;  // what it sends
  int sequence_after;
  int tries_after;
};

char run_state(TransferRig& rig, char state) {
  switch (state) {
    case 'S': return send_init_state(rig.transfer);
    case 'F': return send_header_state(rig.transfer);
    case 'D': return send_data_state(rig.transfer);
    case 'Z': return send_eof_state(rig.transfer);
  }
  return '?';
}

auto reply(char type, int sequence, std::string data = "") {
  return [=](TransferRig& rig) { rig.answer(type, sequence, data); };
}
auto bad_check(char type, int sequence) {
  return [=](TransferRig& rig) { rig.answer_with_bad_check(type, sequence); };
}
void silence(TransferRig&) {}

TEST(SendStateTest, Transitions) {
  const auto S0 = kermit_frame('S', 0, SERVER_INIT);
  const auto F1 = kermit_frame('F', 1, HELLO_HEADER);
  const auto D2 = kermit_frame('D', 2, HELLO);
  const auto Z3 = kermit_frame('Z', 3);
  const std::vector<SendRow> rows = {
      {"S: right ack", 'S', 0, 0, reply('Y', 0, std::string(MODEL100_INIT)), 'F', {S0}, 1, 0},
      {"S: ack of another number", 'S', 0, 0, reply('Y', 5), 'S', {S0}, 0, 1},
      {"S: nak of the next number", 'S', 0, 0, reply('N', 1), 'S', {S0}, 0, 1},
      {"S: nak of its own number", 'S', 0, 0, reply('N', 0), 'S', {S0}, 0, 1},
      {"S: silence", 'S', 0, 0, silence, 'S', {S0}, 0, 1},
      {"S: bad check", 'S', 0, 0, bad_check('Y', 0), 'S', {S0}, 0, 1},
      {"S: error packet", 'S', 0, 0, reply('E', 0, "oops"), 'A', {S0}, 0, 1},
      {"S: eleventh send", 'S', 0, 10, silence, 'S', {S0}, 0, 11},
      {"S: tries used up", 'S', 0, 11, reply('Y', 0), 'A', {}, 0, 11},
      {"F: right ack", 'F', 1, 0, reply('Y', 1), 'D', {F1}, 2, 0},
      {"F: nak of the next number", 'F', 1, 0, reply('N', 2), 'D', {F1}, 2, 0},
      {"F: nak of its own number", 'F', 1, 0, reply('N', 1), 'F', {F1}, 1, 1},
      {"F: repeated ack", 'F', 1, 3, reply('Y', 0), 'F', {F1}, 1, 4},
      {"F: silence", 'F', 1, 0, silence, 'F', {F1}, 1, 1},
      {"F: bad check", 'F', 1, 0, bad_check('Y', 1), 'F', {F1}, 1, 1},
      {"F: data packet in answer", 'F', 1, 0, reply('D', 1, "x"), 'A', {F1}, 1, 1},
      {"F: tries used up", 'F', 1, 11, reply('Y', 1), 'A', {}, 1, 11},
      {"D: right ack", 'D', 2, 0, reply('Y', 2), 'Z', {D2}, 3, 0},
      {"D: nak of the next number", 'D', 2, 0, reply('N', 3), 'Z', {D2}, 3, 0},
      {"D: repeated ack", 'D', 2, 0, reply('Y', 1), 'D', {D2}, 2, 1},
      {"D: silence", 'D', 2, 4, silence, 'D', {D2}, 2, 5},
      {"D: bad check", 'D', 2, 0, bad_check('Y', 2), 'D', {D2}, 2, 1},
      {"D: error packet", 'D', 2, 0, reply('E', 2), 'A', {D2}, 2, 1},
      {"D: tries used up", 'D', 2, 11, reply('Y', 2), 'A', {}, 2, 11},
      {"Z: right ack", 'Z', 3, 0, reply('Y', 3), 'C', {Z3}, 4, 0},
      {"Z: nak of the next number", 'Z', 3, 0, reply('N', 4), 'C', {Z3}, 4, 0},
      {"Z: repeated ack", 'Z', 3, 0, reply('Y', 2), 'Z', {Z3}, 3, 1},
      {"Z: silence", 'Z', 3, 0, silence, 'Z', {Z3}, 3, 1},
      {"Z: a request in answer", 'Z', 3, 0, reply('G', 3, "D"), 'A', {Z3}, 3, 1},
      {"Z: tries used up", 'Z', 3, 11, reply('Y', 3), 'A', {}, 3, 11},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TransferRig rig;
    rig.hold_file(HELLO);
    rig.parameters.max_length = 94;
    if (row.state == 'D' || row.state == 'Z') {  // as the header's acknowledgement left it
      rig.buffer.position = 0;
      rig.state.data_length = encode_data(rig.buffer, rig.parameters, rig.packet_data);
    }
    rig.state.sequence = row.sequence;
    rig.state.tries = row.tries;
    row.answer(rig);
    EXPECT_EQ(run_state(rig, row.state), row.next);
    EXPECT_EQ(rig.sent(), row.out);
    EXPECT_EQ(rig.state.sequence, row.sequence_after);
    EXPECT_EQ(rig.state.tries, row.tries_after);
  }
}

TEST(SendStateTest, SendInitFlushesFirstAndTakesTheAnswersParameters) {
  TransferRig rig;
  rig.answer('Y', 0, "H#\"J*!%");  // MAXL 40, TIME 3, 2 pads of LF, EOL LF
  ASSERT_EQ(send_init_state(rig.transfer), 'F');
  EXPECT_EQ(rig.port.events, "FWF");  // flush, the Send-Init, the reader's flush
  EXPECT_EQ(rig.parameters.max_length, 40);
  EXPECT_EQ(rig.parameters.timeout, 3);
  EXPECT_EQ(rig.parameters.pad_count, 2);
  EXPECT_EQ(rig.parameters.end_of_line, 10);
  EXPECT_EQ(rig.parameters.control_quote, '!');
  EXPECT_EQ(rig.parameters.binary_quote, '%');
}

TEST(SendStateTest, HeaderAckEncodesTheFirstPacketOnce) {
  TransferRig rig;
  rig.hold_file("A\r");
  rig.parameters.max_length = 94;
  rig.state.sequence = 1;
  rig.buffer.position = 77;  // left from an earlier file
  rig.answer('Y', 1);
  ASSERT_EQ(send_header_state(rig.transfer), 'D');
  EXPECT_EQ(rig.buffer.position, 0);
  EXPECT_EQ(rig.buffer.next_position, 2);
  EXPECT_EQ(rig.state.data_length, 3);
  EXPECT_EQ(std::string(rig.packet_data.begin(), rig.packet_data.begin() + 3), "A#M");
}

// ---- whole transfers ----

class SendFileTest : public ::testing::Test {
 protected:
  TransferRig rig;
};

TEST_F(SendFileTest, HundredByteFile) {
  const std::string file(100, 'a');
  rig.hold_file(file, "NOTES.DO");
  rig.answer('Y', 0, std::string(MODEL100_INIT));
  rig.answer('Y', 1);
  rig.answer('Y', 2);
  rig.answer('Y', 3);
  rig.answer('Y', 4);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  EXPECT_EQ(rig.state.state, 'C');
  EXPECT_EQ(rig.host.loads, 1);
  EXPECT_EQ(rig.sent(), (Frames{
                            kermit_frame('S', 0, SERVER_INIT),
                            kermit_frame('F', 1, "D  &$NOTES.DO "),  // size 100 = 0x0064
                            kermit_frame('D', 2, file.substr(0, 86)),
                            kermit_frame('D', 3, file.substr(86)),
                            kermit_frame('Z', 4),
                        }));
}

TEST_F(SendFileTest, FailedLoadSendsOnlyTheError) {
  rig.host.load_result = -1;
  rig.answer('Y', 0, std::string(MODEL100_INIT));
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_GIVEN_UP);
  ASSERT_EQ(rig.sent().size(), 1u);
  EXPECT_EQ(rig.sent()[0][3], 'E');
}

TEST_F(SendFileTest, EmptyFileHasNoDataPacket) {
  rig.hold_file("", "EMPTY.DO");
  rig.answer('Y', 0, std::string(MODEL100_INIT));
  rig.answer('Y', 1);
  rig.answer('Y', 2);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  EXPECT_EQ(rig.sent(),
            (Frames{kermit_frame('S', 0, SERVER_INIT), kermit_frame('F', 1, "D    EMPTY.DO "), kermit_frame('Z', 2)}));
}

TEST_F(SendFileTest, ListingGoesOutAsDiryPlusPlus) {
  rig.hold_file("A.DO     \r\n", "DIRY++.DO", 'X');
  rig.answer('Y', 0, std::string(MODEL100_INIT));
  rig.answer('Y', 1);
  rig.answer('Y', 2);
  rig.answer('Y', 3);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  EXPECT_EQ(rig.sent()[1], kermit_frame('F', 1, "X   +DIRY++.DO"));
  EXPECT_EQ(rig.sent()[2], kermit_frame('D', 2, "A.DO     #M#J"));
}

TEST_F(SendFileTest, WrongAckForEveryHeaderGivesUpAfterElevenSends) {
  rig.hold_file(HELLO);
  rig.answer('Y', 0, std::string(MODEL100_INIT));
  for (int i = 0; i < 20; ++i) rig.answer('Y', 0);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_GIVEN_UP);
  EXPECT_EQ(rig.state.state, 'A');
  const Frames sent = rig.sent();
  ASSERT_EQ(sent.size(), 12u);  // the Send-Init, then the header 11 times
  for (std::size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i], kermit_frame('F', 1, HELLO_HEADER));
}

TEST_F(SendFileTest, SilenceRepeatsTheSameDataPacket) {
  const std::string file = "a\x01\xC1z";
  rig.hold_file(file);
  rig.answer('Y', 0, std::string(MODEL100_INIT));
  rig.answer('Y', 1);
  rig.port.silence();
  rig.answer_with_bad_check('Y', 2);
  rig.answer('Y', 2);
  rig.answer('Y', 3);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  const auto d2 = kermit_frame('D', 2, "a#A&Az");
  const Frames sent = rig.sent();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[2], d2);
  EXPECT_EQ(sent[3], d2);
  EXPECT_EQ(sent[4], d2);
  EXPECT_EQ(sent[5], kermit_frame('Z', 3));
}

TEST_F(SendFileTest, ErrorPacketEndsTheTransferWithoutAnswer) {
  rig.hold_file(HELLO);
  rig.answer('Y', 0, std::string(MODEL100_INIT));
  rig.answer('E', 1, "disk full");
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_GIVEN_UP);
  EXPECT_EQ(rig.sent().size(), 2u);
}

TEST_F(SendFileTest, ModelsParametersShapeTheFollowingPackets) {
  rig.hold_file(std::string(40, 'b'));
  rig.answer('Y', 0, "H!!@*#&");  // MAXL 40, one NUL pad, LF ends packets
  for (int n = 1; n <= 4; ++n) rig.answer('Y', n);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  const Frames sent = rig.sent();
  ASSERT_EQ(sent.size(), 5u);                             // S, F, D (32), D (8), Z
  EXPECT_EQ(sent[0], kermit_frame('S', 0, SERVER_INIT));  // before the exchange: no pad, CR
  auto padded = [](std::vector<std::uint8_t> f) {
    f.insert(f.begin(), 0);
    return f;
  };
  EXPECT_EQ(sent[2], padded(kermit_frame('D', 2, std::string(32, 'b'), 10)));
  EXPECT_EQ(sent[3], padded(kermit_frame('D', 3, std::string(8, 'b'), 10)));
}

TEST_F(SendFileTest, AgreementToTheServersPrefixKeepsAmpersand) {
  rig.hold_file("Y&\xD9");  // 'Y', '&', 128 + 'Y'
  rig.answer('Y', 0, "~! @-#Y");
  for (int n = 1; n <= 3; ++n) rig.answer('Y', n);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  EXPECT_EQ(rig.parameters.binary_quote, '&');
  EXPECT_EQ(rig.sent()[2], kermit_frame('D', 2, "Y#&&Y"));
}

TEST_F(SendFileTest, NoEighthBitQuotingSendsAmpersandAsItIs) {
  rig.hold_file("Y&#");
  rig.answer('Y', 0, "~! @-#N");
  for (int n = 1; n <= 3; ++n) rig.answer('Y', n);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  EXPECT_EQ(rig.sent()[2], kermit_frame('D', 2, "Y&##"));
}

// A byte above 127 cannot cross the 7-bit line without an eighth-bit prefix:
// the file is refused after the Send-Init exchange, with the reason.
TEST_F(SendFileTest, EighthBitFileIsRefusedWithoutEighthBitQuoting) {
  for (const std::string_view qbin : {"N", " ", "A", "#"}) {
    SCOPED_TRACE(qbin);
    TransferRig r;
    r.hold_file("abc\x80");
    r.answer('Y', 0, "~! @-#" + std::string(qbin));
    r.answer('Y', 1);
    EXPECT_EQ(send_file(r.transfer), TRANSFER_GIVEN_UP);
    EXPECT_EQ(r.host.refusals, 1);
    EXPECT_EQ(r.sent(), (Frames{kermit_frame('S', 0, SERVER_INIT), kermit_frame('E', 0, EIGHTH_BIT_REFUSAL)}));
  }
}

// ---- a full Kermit (C-Kermit, G-Kermit) as the receiver ----

struct FullPeerCase {
  const char* name;
  bool announced;         // its Init-Info came before: full_peer set
  int proposed;           // the block check that Init-Info asked for
  std::string answer;     // its acknowledgement of the Send-Init
  std::string send_init;  // the server's Send-Init
  int block_check;        // of the packets after the exchange
  bool full;              // a full peer's transfer: plain name, break
  bool attributes;        // both announced attribute packets
};

// C-Kermit's answer with every capability, and with CAPAS blank.
constexpr std::string_view C_KERMIT_ANSWER = "~& @-#Y3~^>J)0___";
// The attributes of HELLO, a document of 5 bytes: text, exact length,
// kilobytes, as they are (the length of "AMJ" is '#', not prefixed).
constexpr std::string_view HELLO_ATTRIBUTES = "\"#AMJ1!5!!1";

// The server proposes the check a full peer asked for in its Init-Info and
// uses it when the answer agrees; with no Init-Info it sends the Model 100's
// seven fields and keeps check 1, whatever the answer asks. The answer
// decides what the peer is: one that reaches CAPAS gets the stored name as
// its header (and the attributes when both announced them) and the break;
// one of seven or nine fields is the Model 100, whatever came before.
TEST_F(SendFileTest, TheAnswerToTheSendInitDecidesThePeerAndTheCheck) {
  const FullPeerCase cases[] = {
      {"Init-Info asked 3, answer agrees", true, 3, std::string(C_KERMIT_ANSWER), "~! @-#&3 (", 3, true, true},
      {"Init-Info asked 2, answer agrees", true, 2, "~& @-#Y2~^>J)0___", "~! @-#&2 (", 2, true, true},
      {"Init-Info asked 3, answer says 1", true, 3, "~& @-#Y1~^>J)0___", "~! @-#&3 (", 1, true, true},
      {"Init-Info asked 3, answer without attributes", true, 3, "~& @-#Y3~ ", "~! @-#&3 (", 3, true, false},
      {"Init-Info asked 3, answer of seven", true, 3, "~& @-#Y", "~! @-#&3 (", 1, false, false},
      {"Init-Info asked 1", true, 1, "~& @-#Y1~^>J)0___", "~! @-#&1 (", 1, true, true},
      {"no Init-Info, full answer asking 3", false, 1, std::string(C_KERMIT_ANSWER), std::string(SERVER_INIT), 1, true,
       false},
      {"no Init-Info, nine fields", false, 1, "~& @-#Y3~", std::string(SERVER_INIT), 1, false, false},
      {"the Model 100", false, 1, std::string(MODEL100_INIT), std::string(SERVER_INIT), 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferRig r;
    r.hold_file(HELLO);
    r.state.full_peer = c.announced;
    r.state.block_check = c.proposed;
    r.answer('Y', 0, c.answer);
    for (int n = 1; n <= 5; ++n) r.answer('Y', n, {}, c.block_check);
    EXPECT_EQ(send_file(r.transfer), TRANSFER_DONE);
    Frames expected{kermit_frame('S', 0, c.send_init),
                    checked_frame('F', 1, c.block_check, c.full ? std::string("HELLO.DO") : HELLO_HEADER)};
    int n = 2;
    if (c.attributes) expected.push_back(checked_frame('A', n++, c.block_check, HELLO_ATTRIBUTES));
    expected.push_back(checked_frame('D', n++, c.block_check, HELLO));
    expected.push_back(checked_frame('Z', n++, c.block_check));
    if (c.full) expected.push_back(checked_frame('B', n, c.block_check));
    EXPECT_EQ(r.sent(), expected);
    EXPECT_EQ(r.state.full_peer, c.full);
    EXPECT_EQ(r.link.block_check(), BLOCK_CHECK_1);  // back to 1 once the transfer is over
  }
}

// A full Kermit decodes the header as data: the stored name goes to it
// prefixed with the prefix it agreed on; the Model 100 gets its 14
// characters as they are.
TEST_F(SendFileTest, HeaderIsThePrefixedNameForAFullKermitOnly) {
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full);
    TransferRig r;
    r.hold_file(std::string(0x36, 'x'), "A#B&.DO");
    r.state.full_peer = full;
    r.state.sequence = 1;
    r.parameters.max_length = 94;
    r.parameters.control_quote = '!';
    r.answer('Y', 1);
    EXPECT_EQ(send_header_state(r.transfer), 'D');
    EXPECT_EQ(r.sent(), Frames{kermit_frame('F', 1, full ? "A#B!&.DO" : "D  #&A#B&.DO  ")});
  }
}

// Text for a full peer's screen goes with an 'X' header and no attributes;
// a Model 100 that answered in its place gets the content loaded again, as
// a file.
TEST_F(SendFileTest, ScreenTextHasAnXHeaderForAFullPeerOnly) {
  rig.hold_file("text\r\n", "DIRY++.DO");
  rig.state.full_peer = true;
  rig.state.screen_text = true;
  rig.answer('Y', 0, C_KERMIT_ANSWER);
  for (int n = 1; n <= 4; ++n) rig.answer('Y', n);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  EXPECT_EQ(rig.sent()[1], kermit_frame('X', 1, "DIRY++.DO"));
  EXPECT_EQ(rig.sent()[2], kermit_frame('D', 2, "text#M#J"));
  EXPECT_EQ(rig.host.loads, 1);

  TransferRig model;
  model.hold_file("text\r\n", "DIRY++.DO");
  model.state.full_peer = true;
  model.state.screen_text = true;
  model.answer('Y', 0, MODEL100_INIT);
  for (int n = 1; n <= 3; ++n) model.answer('Y', n);
  EXPECT_EQ(send_file(model.transfer), TRANSFER_DONE);
  EXPECT_EQ(model.host.loads, 2);
  EXPECT_FALSE(model.state.screen_text);
  EXPECT_EQ(model.sent()[1][3], 'F');
}

// The peer refuses a file in its answer to the attributes: the end of file
// asks it to discard the file, and the transfer goes on to the next file.
// A binary file's type attribute says so.
TEST_F(SendFileTest, AFileRefusedByItsAttributesIsDiscardedAndTheNextGoes) {
  rig.hold_file("ab", "ONE.CO", 'C');
  rig.host.more_files = {{"TWO.DO", "c"}};
  rig.state.full_peer = true;
  rig.answer('Y', 0, "~& @-#Y1~(");
  rig.answer('Y', 1);
  rig.answer('Y', 2, "N1");
  rig.answer('Y', 3);
  for (int n = 4; n <= 8; ++n) rig.answer('Y', n);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  const Frames sent = rig.sent();
  ASSERT_EQ(sent.size(), 9u);
  EXPECT_EQ(sent[2], kermit_frame('A', 2, "\"\"B81!2!!1"));
  EXPECT_EQ(sent[3], kermit_frame('Z', 3, "D"));
  EXPECT_EQ(sent[4], kermit_frame('F', 4, "TWO.DO"));
  EXPECT_EQ(sent[5], kermit_frame('A', 5, "\"#AMJ1!1!!1"));
  EXPECT_EQ(sent[6], kermit_frame('D', 6, "c"));
  EXPECT_EQ(sent[7], kermit_frame('Z', 7));
  EXPECT_EQ(sent[8], kermit_frame('B', 8));
  EXPECT_EQ(rig.host.next_loads, 2);  // after each end of file
}

// The break is sent again until it is acknowledged, as every packet is; a
// damaged CRC on its answer counts as no answer.
TEST_F(SendFileTest, BreakIsRepeatedUntilAcknowledged) {
  rig.hold_file(HELLO);
  rig.state.full_peer = true;
  rig.state.block_check = 3;
  rig.answer('Y', 0, "~& @-#Y3~ ");
  for (int n = 1; n <= 3; ++n) rig.answer('Y', n, {}, 3);
  rig.answer_with_bad_check('Y', 4, {}, 3);
  rig.answer('Y', 4, {}, 3);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  const Frames sent = rig.sent();
  ASSERT_EQ(sent.size(), 6u);
  EXPECT_EQ(sent[4], sent[5]);
  EXPECT_EQ(sent[5], checked_frame('B', 4, 3));

  TransferRig silent;
  silent.hold_file(HELLO);
  silent.answer('Y', 0, "~& @-#Y1~^>J)0___");
  for (int n = 1; n <= 3; ++n) silent.answer('Y', n);
  EXPECT_EQ(send_file(silent.transfer), TRANSFER_GIVEN_UP);
  EXPECT_EQ(silent.sent().size(), 4u + MAX_TRIES + 1);  // the break 11 times
}

// ---- a noisy line ----

// A data packet that had to be sent again makes the ones after it half as
// full; eight clean ones in a row make them full again. A resend is the
// same packet; the Model 100's agreed length stays the most.
TEST_F(SendFileTest, PacketsGoShorterAfterAResendAndFullAgainAfterCleanOnes) {
  rig.hold_file(std::string(2000, 'a'));
  rig.answer('Y', 0, MODEL100_INIT);
  rig.answer('Y', 1);
  rig.port.silence();  // the first data packet goes twice
  for (int n = 2; n <= 30; ++n) rig.answer('Y', n);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  std::vector<std::size_t> lengths;
  for (const auto& frame : rig.sent()) {
    if (frame[3] == 'D') lengths.push_back(frame.size() - 6);
  }
  ASSERT_GE(lengths.size(), 12u);
  EXPECT_EQ(lengths[0], 86u);
  EXPECT_EQ(lengths[1], 86u);  // the same packet again
  for (std::size_t i = 2; i < 10; ++i) EXPECT_EQ(lengths[i], 43u) << i;
  EXPECT_EQ(lengths[10], 86u);
  EXPECT_EQ(rig.sent()[2], rig.sent()[3]);
}

// A data packet the other side asks for again (it has not taken it) goes
// again half as full, from the same place in the file; one resent on
// silence (which it may have taken) goes again as it was.
TEST_F(SendFileTest, APacketAskedForAgainGoesAgainShorter) {
  rig.hold_file(std::string(200, 'a'));
  rig.answer('Y', 0, MODEL100_INIT);
  rig.answer('Y', 1);
  rig.answer('N', 2);
  rig.port.silence();
  for (int n = 2; n <= 8; ++n) rig.answer('Y', n);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  std::vector<std::string> data;
  for (const auto& frame : rig.sent()) {
    if (frame[3] == 'D') data.emplace_back(frame.begin() + 4, frame.end() - 2);
  }
  ASSERT_EQ(data.size(), 7u);
  EXPECT_EQ(data[0].size(), 86u);
  EXPECT_EQ(data[1], std::string(43, 'a'));  // asked for again: shorter
  EXPECT_EQ(data[2], data[1]);               // after the silence: the same
  for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(data[i].size(), 43u) << i;
  EXPECT_EQ(data[6].size(), 200u - 4u * 43u);
}

TEST(DataFillTest, HalvesToTheFloorAndGrowsBack) {
  DataFill fill;
  EXPECT_EQ(fill.max_length(94), 94);
  const int expected[] = {51, 29, 18, 18};  // fills of 43, 21, 10, 10 characters
  for (const int length : expected) {
    fill.acknowledged(3, 94);
    EXPECT_EQ(fill.max_length(94), length);
  }
  for (int i = 0; i < CLEAN_PACKETS_TO_GROW; ++i) fill.acknowledged(1, 94);
  EXPECT_EQ(fill.max_length(94), 28);  // 20 characters
  fill.acknowledged(2, 94);            // one packet sent twice: back to 10
  EXPECT_EQ(fill.max_length(94), 18);
  for (int i = 0; i < 3 * CLEAN_PACKETS_TO_GROW; ++i) fill.acknowledged(1, 94);
  EXPECT_EQ(fill.max_length(94), 88);  // 80 characters
  EXPECT_EQ(fill.max_length(40), 40);  // never longer than agreed
  for (int i = 0; i < CLEAN_PACKETS_TO_GROW; ++i) fill.acknowledged(1, 94);
  EXPECT_EQ(fill.max_length(94), 94);
  DataFill small;
  small.acknowledged(5, 18);  // a side that takes short packets only keeps them
  EXPECT_EQ(small.max_length(18), 18);
}

// A full Kermit's negative acknowledgement sends the packet again at once;
// one that asks for every packet, or for a number never sent, ends the
// transfer within its tries.
TEST_F(SendFileTest, NegativeAcknowledgementsResendWithinTheTries) {
  rig.hold_file(HELLO);
  rig.state.full_peer = true;
  rig.answer('Y', 0, "~& @-#Y1~ ");
  rig.answer('N', 1);
  rig.answer('Y', 1);
  rig.answer('N', 40);  // a number never sent
  rig.answer('Y', 2);
  for (int n = 3; n <= 4; ++n) rig.answer('Y', n);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  const Frames sent = rig.sent();
  ASSERT_EQ(sent.size(), 7u);
  EXPECT_EQ(sent[1], sent[2]);
  EXPECT_EQ(sent[3], sent[4]);

  TransferRig storm;
  storm.hold_file(HELLO);
  storm.state.full_peer = true;
  storm.answer('Y', 0, "~& @-#Y1~ ");
  for (int i = 0; i < 3 * MAX_TRIES; ++i) storm.answer('N', 1);
  EXPECT_EQ(send_file(storm.transfer), TRANSFER_GIVEN_UP);
  EXPECT_EQ(storm.sent().size(), 1u + MAX_TRIES + 1);
  EXPECT_TRUE(storm.state.exhausted);
}

TEST_F(SendFileTest, SequenceNumbersWrapAfterSixtyThree) {
  const std::string file(70 * 86, 'c');  // 70 data packets: numbers 2 to 71
  rig.hold_file(file);
  rig.answer('Y', 0, std::string(MODEL100_INIT));
  for (int n = 1; n <= 72; ++n) rig.answer('Y', n % 64);
  EXPECT_EQ(send_file(rig.transfer), TRANSFER_DONE);
  const Frames sent = rig.sent();
  ASSERT_EQ(sent.size(), 73u);
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i][2], tochar(static_cast<int>(i % 64)));
  EXPECT_EQ(sent[64][3], 'D');  // number 0 again, mid-file
  EXPECT_EQ(sent[72][3], 'Z');
}

}  // namespace
}  // namespace crate
