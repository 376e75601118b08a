#include "core/server.h"

#include <gtest/gtest.h>

#include "core/error_report.h"
#include "fakes/recording_server.h"
#include "fakes/store_images.h"

namespace crate {
namespace {

using fakes::checked_frame;
using fakes::kermit_frame;
using fakes::packet;
using fakes::SentPacket;

constexpr std::string_view SERVER_INIT = "~! @-#&";

class ServeRequestTest : public ::testing::Test {
 protected:
  // One request packet comes in and is served.
  std::vector<SentPacket> serve(char type, int sequence, std::string_view data) {
    t.port.incoming(kermit_frame(type, sequence, data));
    t.server.serve_request();
    return t.packets();
  }

  fakes::RecordingServer t;
};

struct DispatchCase {
  const char* name;
  char type;
  int sequence;
  std::string data;
  std::vector<std::string> statuses;
  std::vector<SentPacket> first_packets;  // the packets sent, from the first
};

TEST_F(ServeRequestTest, Dispatch) {
  const DispatchCase cases[] = {
      {"stray acknowledgement", 'Y', 0, "", {}, {packet('E', 0, "PC: Bad Command")}},
      {"lower-case type", 'g', 0, "D", {}, {packet('E', 0, "PC: Bad Command")}},
      {"lower-case sub-command", 'G', 0, "d", {}, {packet('E', 0, "PC: Bad Subcmd")}},
      {"empty generic request", 'G', 0, "", {}, {packet('E', 0, "PC: Bad Subcmd")}},
      {"kill of a name not stored",
       'G',
       7,
       "ENOTES.DO",
       {"Killing a File"},
       {packet('E', 0, "PC: File Not Found Error"), packet('Y', 7)}},
      {"size of a name not stored",
       'G',
       3,
       "SNOTES.DO",
       {"Size of File"},
       {packet('E', 0, "PC: File Not Found Error")}},
      {"select the main directory", 'G', 5, "T ", {}, {packet('Y', 5)}},
      {"select a new sub-directory", 'G', 9, "TWORK.SD", {}, {packet('Y', 9)}},
      {"load of a bad type", 'R', 0, "NOTES.TX", {"Sending a File"}, {packet('E', 0, "PC: Bad File Type")}},
      {"listing starts a transfer", 'G', 0, "D", {"Sending Directory"}, {packet('S', 0, SERVER_INIT)}},
      {"save answers the Send-Init", 'S', 5, "~! @-#&", {"Receiving a File"}, {packet('Y', 0, SERVER_INIT)}},
      // A full Kermit's Init-Info and break; the Model 100 sends neither.
      {"Init-Info of a full Kermit", 'I', 0, "~& @-#Y3~^>J)0___", {}, {packet('Y', 0, "~! @-#&3 (")}},
      {"Init-Info asking check 2", 'I', 4, "~& @-#Y2~^>J)0___", {}, {packet('Y', 4, "~! @-#&2 (")}},
      {"Init-Info asking another check", 'I', 0, "~& @-#Y9~^>J)0___", {}, {packet('Y', 0, "~! @-#&1 (")}},
      {"Init-Info of seven fields", 'I', 0, "~& @-#Y", {}, {packet('Y', 0, SERVER_INIT)}},
      {"Init-Info of nine fields", 'I', 0, "~& @-#Y3~", {}, {packet('Y', 0, SERVER_INIT)}},
      {"empty Init-Info", 'I', 2, "", {}, {packet('Y', 2, SERVER_INIT)}},
      {"break", 'B', 6, "", {}, {packet('Y', 6)}},
      {"break with data", 'B', 63, "xyz", {}, {packet('Y', 63)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::RecordingServer fresh;
    fresh.port.incoming(kermit_frame(c.type, c.sequence, c.data));
    fresh.server.serve_request();
    const auto sent = fresh.packets();
    ASSERT_GE(sent.size(), c.first_packets.size());
    EXPECT_EQ(std::vector<SentPacket>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(c.first_packets.size())),
              c.first_packets);
    EXPECT_EQ(fresh.screen.statuses, c.statuses);
    ASSERT_FALSE(fresh.screen.notices.empty());
    EXPECT_EQ(fresh.screen.notices.front(), " ");  // the notice line is cleared first
  }
}

TEST_F(ServeRequestTest, SilenceSendsNothing) {
  t.server.serve_request();
  EXPECT_TRUE(t.port.writes.empty());
  EXPECT_EQ(t.screen.notices, std::vector<std::string>{" "});
}

TEST_F(ServeRequestTest, ListingSetsItsNameAndFlag) {
  serve('G', 0, "D");
  EXPECT_EQ(t.server.listing_requested, 1);
  EXPECT_STREQ(t.server.request.file_name.data(), "DIRY++.DO");
  EXPECT_EQ(t.server.request.file_type, 'X');
}

TEST_F(ServeRequestTest, SizeOfAStoredFile) {
  t.files.put("DIRY0.DSK", fakes::directory_image({"NOTES.DO"}));
  t.files.put("FILE0A.DSK", fakes::data_image(std::string(1234, 'x')));
  EXPECT_EQ(serve('G', 12, "SNOTES.DO"), std::vector<SentPacket>{packet('Y', 12, " $-\"")});
}

TEST_F(ServeRequestTest, KillAnswersWithTheRequestsSequence) {
  t.files.put("DIRY0.DSK", fakes::directory_image({"NOTES.DO"}));
  t.files.put("FILE0A.DSK", std::string("\0\0", 2));
  EXPECT_EQ(serve('G', 33, "ENOTES.DO"), std::vector<SentPacket>{packet('Y', 33)});
  EXPECT_FALSE(t.files.files.contains("FILE0A.DSK"));
}

TEST_F(ServeRequestTest, ActivityLetterAdvancesPerPacketAndWraps) {
  t.server.request.activity = 'Y';
  for (int i = 0; i < 3; ++i) serve('Y', 0, "");
  EXPECT_EQ(t.screen.activity, "ZAB");
}

TEST_F(ServeRequestTest, ARepeatedEndOfFileOfTheStoredSaveIsAcknowledgedAgain) {
  t.port.incoming(kermit_frame('S', 0, SERVER_INIT));
  t.port.incoming(kermit_frame('F', 1, "D   \"AB.DO    "));
  t.port.incoming(kermit_frame('D', 2, "ab"));
  t.port.incoming(kermit_frame('Z', 3));
  t.server.serve_request();
  EXPECT_EQ(t.files.text("FILE0A.DSK"), std::string("\x02\0ab", 4));
  const std::size_t answered = t.packets().size();
  // The acknowledgement of the end of file was lost: the Model 100 sends it again.
  serve('Z', 3, "");
  EXPECT_EQ(t.packets().size(), answered + 1);
  EXPECT_EQ(t.packets().back(), packet('Y', 3));
  // After any other request it is a bad command again.
  serve('G', 0, "T ");
  serve('Z', 3, "");
  EXPECT_EQ(t.packets().back(), packet('E', 0, "PC: Bad Command"));
}

// The files that a save replaced are given up once the save is answered,
// not before its last acknowledgement.
TEST_F(ServeRequestTest, ReplacedFilesAreGivenUpOnceTheRequestIsAnswered) {
  std::size_t packets_then = 0;
  t.files.on_release = [&] { packets_then = t.packets().size(); };
  t.port.incoming(kermit_frame('S', 0, SERVER_INIT));
  t.port.incoming(kermit_frame('F', 1, "D   \"AB.DO    "));
  t.port.incoming(kermit_frame('D', 2, "ab"));
  t.port.incoming(kermit_frame('Z', 3));
  t.server.serve_request();
  EXPECT_EQ(t.files.releases, 1);
  EXPECT_EQ(packets_then, t.packets().size());
  EXPECT_EQ(t.packets().back(), packet('Y', 3));
}

// An Init-Info tells the transfer of the one request after it: a listing
// right after it goes to a full Kermit, one after any other request to the
// Model 100. Its parameters are taken as a Send-Init's.
TEST_F(ServeRequestTest, InitInfoHoldsForTheNextRequestOnly) {
  serve('I', 0, "^& @-#Y3~^>J)0___");  // MAXL 62, TIME 6
  EXPECT_EQ(t.server.parameters.max_length, 62);
  EXPECT_EQ(t.server.parameters.timeout, 6);
  EXPECT_EQ(serve('G', 0, "D").at(1), packet('S', 0, "~! @-#&3 ("));

  fakes::RecordingServer other;
  other.port.incoming(kermit_frame('I', 0, "~& @-#Y3~^>J)0___"));
  other.port.incoming(kermit_frame('G', 0, "T "));
  other.port.incoming(kermit_frame('G', 0, "D"));
  for (int i = 0; i < 3; ++i) other.server.serve_request();
  EXPECT_EQ(other.packets().at(2), packet('S', 0, SERVER_INIT));
}

// The Send-Init that answers a full Kermit's load was lost, and it sends its
// request again: the second transfer still proposes the check it asked for.
TEST_F(ServeRequestTest, InitInfoHoldsForALoadSentAgain) {
  t.port.incoming(kermit_frame('I', 0, "~& @-#Y3~^>J)0___"));
  t.port.incoming(kermit_frame('G', 0, "D"));
  t.port.incoming(kermit_frame('G', 0, "D"));  // in place of the answer: the first transfer is given up
  t.port.incoming(kermit_frame('G', 0, "D"));  // the request again
  for (int i = 0; i < 3; ++i) t.server.serve_request();
  const auto sent = t.packets();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[1], packet('S', 0, "~! @-#&3 ("));
  EXPECT_EQ(sent[2], packet('S', 0, "~! @-#&3 ("));
}

// A full Kermit's save under check 3 ends with its break, and the requests
// after it have check 1 again; its end of file is not taken for the Model
// 100's repeat afterwards.
TEST_F(ServeRequestTest, FullKermitsSaveEndsWithItsBreak) {
  t.port.incoming(kermit_frame('S', 0, "~& @-#Y3~^>J)0___"));
  t.port.incoming(checked_frame('F', 1, 3, "D   \"AB.DO    "));
  t.port.incoming(checked_frame('D', 2, 3, "ab"));
  t.port.incoming(checked_frame('Z', 3, 3));
  t.port.incoming(checked_frame('B', 4, 3));
  t.server.serve_request();
  EXPECT_EQ(t.files.text("FILE0A.DSK"), std::string("\x02\0ab", 4));
  EXPECT_EQ(t.port.writes.back(), checked_frame('Y', 4, 3));
  // Its acknowledgement was lost: the break comes again with the save's check.
  t.port.silence(1);
  t.server.serve_request();
  for (int repeat = 0; repeat < 2; ++repeat) {
    const std::size_t before = t.port.writes.size();
    t.port.incoming(checked_frame('B', 4, 3));
    t.server.serve_request();
    ASSERT_EQ(t.port.writes.size(), before + 1);
    EXPECT_EQ(t.port.writes.back(), checked_frame('Y', 4, 3));
  }
  EXPECT_EQ(serve('G', 7, "T ").back(), packet('Y', 7));
  const std::size_t answered = t.port.writes.size();
  t.port.incoming(checked_frame('B', 4, 3));  // after another request, a bad check
  t.server.serve_request();
  EXPECT_EQ(t.port.writes.size(), answered);
  EXPECT_EQ(serve('Z', 3, "").back(), packet('E', 0, "PC: Bad Command"));
}

// A transfer given up when its tries ran out: the other side's late packets
// of it are told so, under the transfer's check, never "PC: Bad Command";
// its next request ends that. A full Kermit's files stored before it went
// silent stay stored, and its late break is acknowledged.
TEST_F(ServeRequestTest, LatePacketsOfATransferGivenUpAreToldSo) {
  t.port.incoming(kermit_frame('S', 0, SERVER_INIT));
  t.port.incoming(kermit_frame('F', 1, "D   \"AB.DO    "));
  t.server.serve_request();  // then silence: given up
  EXPECT_EQ(serve('D', 2, "ab").back(), packet('E', 0, "PC: Transfer given up"));
  EXPECT_EQ(serve('Z', 3, "").back(), packet('E', 0, "PC: Transfer given up"));
  const std::size_t before = t.port.writes.size();
  serve('E', 4, "stopped");  // an error is not answered
  EXPECT_EQ(t.port.writes.size(), before);
  EXPECT_EQ(serve('G', 5, "T ").back(), packet('Y', 5));
  EXPECT_EQ(serve('D', 2, "ab").back(), packet('E', 0, "PC: Bad Command"));
  EXPECT_FALSE(t.files.contains("FILE0A.DSK"));

  fakes::RecordingServer full;
  full.port.incoming(kermit_frame('S', 0, "~& @-#Y3~^>J)0___"));
  full.port.incoming(checked_frame('F', 1, 3, "a.do"));
  full.port.incoming(checked_frame('D', 2, 3, "x"));
  full.port.incoming(checked_frame('Z', 3, 3));
  full.server.serve_request();  // its break never comes: given up
  EXPECT_EQ(full.files.text("FILE0A.DSK"), std::string("\x01\0x", 3));
  full.port.incoming(checked_frame('D', 5, 3, "late"));
  full.server.serve_request();
  // A full Kermit's error is numbered as the packet it answers.
  EXPECT_EQ(full.port.writes.back(), checked_frame('E', 5, 3, "PC: Transfer given up"));
  full.port.incoming(checked_frame('B', 4, 3));
  full.server.serve_request();
  EXPECT_EQ(full.port.writes.back(), checked_frame('Y', 4, 3));
}

TEST(ErrorReport, RingsShowsAndSends) {
  fakes::RecordingServer t;
  report_error(t.server.error_report(), DIRECTORY_FULL_ERROR);
  EXPECT_EQ(t.screen.bells, 1);
  EXPECT_EQ(t.screen.notices, std::vector<std::string>{"PC: Directory Full Error"});
  EXPECT_EQ(t.packets(), std::vector<SentPacket>{packet('E', 0, "PC: Directory Full Error")});
}

TEST(ErrorReport, MessagesOutsideTheTableAreUnknown) {
  for (const int code : {0, -1, 12, 1000}) EXPECT_EQ(error_message(code), "PC: Unknown error");
  EXPECT_EQ(error_message(1), "PC: Directory Read Error");
  EXPECT_EQ(error_message(11), "PC: Bad Command");
}

TEST(ErrorReport, BlankNoticeOnlyClearsTheLine) {
  fakes::RecordingServer t;
  show_notice(t.server.error_report(), " ");
  EXPECT_TRUE(t.port.writes.empty());
  EXPECT_EQ(t.screen.notices, std::vector<std::string>{" "});
}

}  // namespace
}  // namespace crate
