#include "core/request_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_log_sink.h"
#include "fakes/recording_server.h"
#include "fakes/store_images.h"

namespace crate {
namespace {

using fakes::kermit_frame;

constexpr std::string_view SERVER_INIT = "~! @-#&";

class RequestLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.server.request_observer = &log;
    t.files.put("DIRY0.DSK", fakes::directory_image({"NOTES.DO"}));
    t.files.put("FILE0A.DSK", fakes::data_image("hello"));
  }

  // The packets come in one after another; one request is served.
  void serve(const std::vector<std::vector<std::uint8_t>>& packets) {
    for (const auto& p : packets) t.port.incoming(p);
    sink.now_us += 1500;  // the clock moves 1.5 ms from request to request
    t.server.serve_request();
  }

  fakes::RecordingServer t;
  fakes::FakeLogSink sink;
  RequestLog log{sink, "COM1"};
};

TEST_F(RequestLogTest, OneLinePerRequest) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint8_t>> packets;
    std::string line;
  };
  const Case cases[] = {
      {"load",
       {kermit_frame('R', 0, "NOTES.DO"), kermit_frame('Y', 0, SERVER_INIT), kermit_frame('Y', 1), kermit_frame('Y', 2),
        kermit_frame('Y', 3)},
       "COM1 load NOTES.DO 5 ok 0.000ms"},
      {"load not stored", {kermit_frame('R', 0, "NONE.DO")}, "COM1 load NONE.DO - PC: File Not Found Error 0.000ms"},
      {"load given up", {kermit_frame('R', 0, "NOTES.DO")}, "COM1 load NOTES.DO 0 given up 0.000ms"},
      {"save",
       {kermit_frame('S', 0, SERVER_INIT), kermit_frame('F', 1, "D   \"AB.DO"), kermit_frame('D', 2, "ab"),
        kermit_frame('Z', 3)},
       "COM1 save AB.DO 2 ok 0.000ms"},
      {"save given up before its header", {kermit_frame('S', 0, SERVER_INIT)}, "COM1 save - - given up 0.000ms"},
      // A header of more than the buffer holds is a refusal, not a save that ran out of tries.
      {"save refused for its size",
       {kermit_frame('S', 0, SERVER_INIT), kermit_frame('F', 1, "D////HUGE.DO")},
       "COM1 save HUGE.DO 65535 refused 0.000ms"},
      {"dir",
       {kermit_frame('G', 0, "D"), kermit_frame('Y', 0, SERVER_INIT), kermit_frame('Y', 1), kermit_frame('Y', 2),
        kermit_frame('Y', 3)},
       "COM1 dir - 22 ok 0.000ms"},  // NOTES.DO and AB.DO
      {"size", {kermit_frame('G', 4, "SNOTES.DO")}, "COM1 size NOTES.DO 5 ok 0.000ms"},
      {"kill not stored", {kermit_frame('G', 1, "EOTHER.DO")}, "COM1 kill OTHER.DO - PC: File Not Found Error 0.000ms"},
      {"kill", {kermit_frame('G', 1, "ENOTES.DO")}, "COM1 kill NOTES.DO - ok 0.000ms"},
      {"select", {kermit_frame('G', 2, "TWORK.SD")}, "COM1 select WORK.SD - ok 0.000ms"},
      {"select the main directory", {kermit_frame('G', 2, "T")}, "COM1 select - - ok 0.000ms"},
      {"bad command", {kermit_frame('Y', 0)}, "COM1 unknown Y - PC: Bad Command 0.000ms"},
      {"bad sub-command", {kermit_frame('G', 0, "d")}, "COM1 unknown Gd - PC: Bad Subcmd 0.000ms"},
      {"empty generic request", {kermit_frame('G', 0)}, "COM1 unknown G - PC: Bad Subcmd 0.000ms"},
      {"a name with a blank and a control character",
       {kermit_frame('G', 0, "EA B\x7f")},
       "COM1 kill A\\x20B\\x7f - PC: File Not Found Error 0.000ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sink.lines.clear();
    serve(c.packets);
    EXPECT_EQ(sink.lines, std::vector<std::string>{c.line});
    for (int i = 0; i < 20; ++i) t.server.serve_request();  // what is left of the script
  }
}

// A load given up tells the bytes the other side acknowledged: each data
// packet whose answer came, the one that went unanswered not; a load that
// ends tells the whole file.
TEST_F(RequestLogTest, ALoadGivenUpTellsTheBytesAcknowledged) {
  std::string file;  // letters: a data packet's field holds its bytes as they are
  for (int i = 0; i < 300; ++i) file += static_cast<char>('a' + i % 26);
  t.files.put("DIRY0.DSK", fakes::directory_image({"BIG.DO"}));
  t.files.put("FILE0A.DSK", fakes::data_image(file));
  struct Case {
    const char* name;
    int answered;  // data packets acknowledged before the silence
  };
  for (const Case c : {Case{"after the header", 0}, Case{"after one data packet", 1}, Case{"after two", 2}}) {
    SCOPED_TRACE(c.name);
    sink.lines.clear();
    t.port.writes.clear();
    std::vector<std::vector<std::uint8_t>> packets{kermit_frame('R', 0, "BIG.DO"), kermit_frame('Y', 0, SERVER_INIT),
                                                   kermit_frame('Y', 1)};
    for (int i = 0; i < c.answered; ++i) packets.push_back(kermit_frame('Y', 2 + i));
    serve(packets);
    std::size_t acknowledged = 0;
    int data_packets = 0;
    for (const fakes::SentPacket& p : t.packets()) {
      if (p.type != 'D' || p.sequence >= 2 + c.answered) continue;
      if (p.sequence == 2 + data_packets) {
        acknowledged += p.data.size();
        ++data_packets;
      }
    }
    EXPECT_EQ(data_packets, c.answered);
    EXPECT_LT(acknowledged, file.size());
    EXPECT_EQ(sink.lines,
              std::vector<std::string>{"COM1 load BIG.DO " + std::to_string(acknowledged) + " given up 0.000ms"});
  }
  sink.lines.clear();
  serve({kermit_frame('R', 0, "BIG.DO"), kermit_frame('Y', 0, SERVER_INIT), kermit_frame('Y', 1), kermit_frame('Y', 2),
         kermit_frame('Y', 3), kermit_frame('Y', 4), kermit_frame('Y', 5), kermit_frame('Y', 6)});
  EXPECT_EQ(sink.lines, std::vector<std::string>{"COM1 load BIG.DO 300 ok 0.000ms"});
}

// The Model 100 is told only "PC: Directory Read Error"; the log says that
// the store lock is what failed, for that request and no later one.
TEST_F(RequestLogTest, AFailedLockIsNamedAsTheCause) {
  t.lock.fail_next_acquire = true;
  serve({kermit_frame('G', 1, "ENOTES.DO")});
  serve({kermit_frame('G', 1, "EOTHER.DO")});
  EXPECT_EQ(sink.lines, (std::vector<std::string>{
                            "COM1 kill NOTES.DO - PC: Directory Read Error (the store is locked by another program) "
                            "0.000ms",
                            "COM1 kill OTHER.DO - PC: File Not Found Error 0.000ms",
                        }));
}

// A save that finds every blank entry held by files no entry lists is a
// Directory Full Error to the Model 100; the log says which file holds a
// slot and what mends it.
TEST_F(RequestLogTest, ADirectoryFullOfLostFilesSaysSo) {
  std::vector<std::string_view> names(18, "X.DO");
  names[0] = "NOTES.DO";
  t.files.put("DIRY0.DSK", fakes::directory_image(names));
  t.files.put("FILE0S.DSK", fakes::data_image("lost"));
  serve({kermit_frame('S', 0, SERVER_INIT), kermit_frame('F', 1, "D   \"AB.DO"), kermit_frame('D', 2, "ab"),
         kermit_frame('Z', 3)});
  EXPECT_EQ(sink.lines, std::vector<std::string>{
                            "COM1 save AB.DO - PC: Directory Full Error (1 blank entry of DIRY0.DSK not taken: files "
                            "that no entry lists hold its slot (such as FILE0S.DSK); crate-store check names them, "
                            "crate-store repair lists them) 0.000ms"});
}

TEST_F(RequestLogTest, SilenceAndBadPacketsAreNoRequests) {
  t.server.serve_request();
  std::vector<std::uint8_t> damaged = kermit_frame('G', 0, "D");
  damaged[damaged.size() - 2] ^= 1;
  serve({damaged});
  EXPECT_TRUE(sink.lines.empty());
}

TEST_F(RequestLogTest, TheDurationRunsFromTheRequestToItsEnd) {
  // The clock of a fake sink that moves as the request is served.
  struct Ticking final : LogSink {
    void write_line(std::string_view text) override { lines.emplace_back(text); }
    std::int64_t elapsed_microseconds() override { return now += 12345; }
    std::vector<std::string> lines;
    std::int64_t now = 0;
  } ticking;
  RequestLog timed(ticking, "/dev/ttyUSB0");
  t.server.request_observer = &timed;
  t.port.incoming(kermit_frame('G', 4, "SNOTES.DO"));
  t.server.serve_request();
  EXPECT_EQ(ticking.lines, std::vector<std::string>{"/dev/ttyUSB0 size NOTES.DO 5 ok 12.345ms"});
}

TEST(RequestLogLines, StartAndExit) {
  fakes::FakeLogSink sink;
  RequestLog log(sink, "COM2");
  log.log_start("/srv/my m100", "/dev/pts/3, a pseudo-terminal (attach at ./COM2)", 9600);
  log.log_exit(false);
  log.log_exit(true);
  EXPECT_EQ(sink.lines,
            (std::vector<std::string>{
                "COM2 start store /srv/my\\x20m100 speed 9600 line /dev/pts/3, a pseudo-terminal (attach at ./COM2)",
                "COM2 exit",
                "COM2 exit on a signal",
            }));
}

}  // namespace
}  // namespace crate
