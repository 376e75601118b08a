// What the server answers a full Kermit: its REMOTE commands, GETs of
// patterns and lists, and the Init-Info that holds for one request. The
// Init-Info here asks for block check 1, so that the packets read easily.
#include "core/kermit_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error_report.h"
#include "fakes/recording_server.h"
#include "fakes/store_images.h"
#include "link/transfer.h"

namespace crate {
namespace {

using fakes::kermit_frame;
using fakes::packet;
using fakes::SentPacket;

// C-Kermit's Init-Info asking for block check 1, and its answer to the
// server's Send-Init without attribute packets (CAPAS blank).
constexpr std::string_view C_KERMIT_INFO = "~& @-#Y1~^>J)0___";
constexpr std::string_view C_KERMIT_ANSWER = "~& @-#Y1~ ";
constexpr std::string_view SERVER_FULL_INIT = "~! @-#&1 (";
constexpr std::string_view SERVER_INIT = "~! @-#&";

// A generic command's data as a full Kermit sends it: its letter, then each
// field behind tochar of its length, the prefixes '#' and '&' prefixed.
std::string command(char letter, const std::vector<std::string>& fields = {}) {
  std::string plain(1, letter);
  for (const std::string& f : fields) plain += static_cast<char>(tochar(static_cast<int>(f.size()))) + f;
  std::string data;
  for (const char c : plain) data += c == '#' || c == '&' ? std::string("#") + c : std::string(1, c);
  return data;
}

// The data of the data packets sent, run together.
std::string data_sent(const std::vector<SentPacket>& sent) {
  std::string text;
  for (const SentPacket& p : sent) text += p.type == 'D' ? p.data : "";
  return text;
}

class RecordingObserver final : public RequestObserver {
 public:
  void request_started() override {}
  void request_ended(const RequestRecord& r) override {
    std::string line = std::string(request_kind_name(r.kind)) + " ";
    if (r.kind == RequestKind::UNKNOWN)
      line += std::string(1, static_cast<char>(r.type)) + static_cast<char>(r.subcommand);
    std::string name(r.name);
    name.erase(name.find_last_not_of(' ') + 1);
    line += name + " " + std::to_string(r.bytes) + " ";
    line += !r.error.empty() ? std::string(r.error) : r.refused ? "refused" : r.given_up ? "given up" : "ok";
    lines.push_back(line);
  }
  std::vector<std::string> lines;
};

class FullPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.files.put("DIRY0.DSK", fakes::directory_image({"A.DO", "B.BA", "C.DO", "WORK.SD"}));
    t.files.put("FILE0A.DSK", fakes::data_image("aa"));
    t.files.put("FILE0B.DSK", fakes::data_image("bbb"));
    t.files.put("FILE0C.DSK", fakes::data_image("c\r\n"));
    t.server.request_observer = &observer;
  }
  // The packets that come in, then each served.
  void incoming(char type, int sequence, std::string_view data = {}) {
    t.port.incoming(kermit_frame(type, sequence, data));
  }
  std::vector<SentPacket> serve(int requests) {
    for (int i = 0; i < requests; ++i) t.server.serve_request();
    return t.packets();
  }
  // The Init-Info and then a request, each served.
  std::vector<SentPacket> after_init_info(char type, std::string_view data) {
    incoming('I', 0, C_KERMIT_INFO);
    incoming(type, 0, data);
    return serve(2);
  }
  // The peer's answers to a transfer of n packets after the Send-Init.
  void answers(int n) {
    incoming('Y', 0, C_KERMIT_ANSWER);
    for (int i = 1; i <= n; ++i) incoming('Y', i);
  }

  fakes::RecordingServer t;
  RecordingObserver observer;
};

TEST(GenericFieldsTest, ParseTable) {
  struct Case {
    std::string data;
    bool ok;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"", true, {}},
      {"$A.DO", true, {"A.DO"}},
      {"$A.DO\"pw", true, {"A.DO", "pw"}},
      {" ", true, {""}},
      {"%A.DO", false, {}},  // a length past the end
      {"#A.DO", false, {}},  // "A.D", then a field of 'O' (47) characters
      {std::string("\x1f"
                   "A"),
       false,
       {}},                                      // a length below 0
      {"!a!b!c!d", true, {"a", "b", "c", "d"}},  // the most fields
      {"!a!b!c!d!e", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    GenericFields fields;
    const auto* p = reinterpret_cast<const std::uint8_t*>(c.data.data());
    EXPECT_EQ(parse_generic_fields(std::span(p, c.data.size()), fields), c.ok);
    if (!c.ok) continue;
    ASSERT_EQ(fields.count, static_cast<int>(c.fields.size()));
    for (int i = 0; i < fields.count; ++i) EXPECT_EQ(fields.field(i), c.fields[static_cast<std::size_t>(i)]);
    EXPECT_EQ(fields.field(fields.count), "");
  }
}

struct RemoteCase {
  const char* name;
  std::string data;                  // the generic command after the Init-Info
  std::vector<SentPacket> answers;   // what the server sends after the Init-Info's answer
  std::vector<std::string> entries;  // the main directory afterwards
  char directory;                    // the directory letter selected afterwards
  std::string log;                   // the request log's line
};

// Each REMOTE command that is answered in one packet, with its fields
// decoded; missing, extra and bad fields get a clear answer and change
// nothing.
TEST_F(FullPeerTest, RemoteCommandsAnsweredAtOnce) {
  const std::vector<std::string> all{"A.DO", "B.BA", "C.DO", "WORK.SD"};
  const RemoteCase cases[] = {
      {"delete",
       command('E', {"a.do"}),
       {packet('Y', 0, "A.DO deleted")},
       {" .DO", "B.BA", "C.DO", "WORK.SD"},
       '0',
       "kill A.DO -1 ok"},
      {"delete of a name not stored",
       command('E', {"X.DO"}),
       {packet('E', 0, "PC: File Not Found Error")},
       all,
       '0',
       "kill X.DO -1 PC: File Not Found Error"},
      {"delete without a name",
       command('E'),
       {packet('E', 0, std::string(NAME_MISSING))},
       all,
       '0',
       "kill  -1 PC: Name missing"},
      {"delete of a long name",
       command('E', {"LONGNAME.DO"}),
       {packet('E', 0, std::string(NAME_TOO_LONG))},
       all,
       '0',
       "kill  -1 PC: Name over 9 characters"},
      {"delete with two names",
       command('E', {"A.DO", "C.DO"}),
       {packet('E', 0, "PC: Bad Subcmd")},
       all,
       '0',
       "unknown GE -1 PC: Bad Subcmd"},
      {"cd", command('C', {"work.sd"}), {packet('Y', 0, "WORK.SD")}, all, 'D', "select WORK.SD -1 ok"},
      {"cd with a password",
       command('C', {"WORK.SD", "secret"}),
       {packet('Y', 0, "WORK.SD")},
       all,
       'D',
       "select WORK.SD -1 ok"},
      {"cd to a new sub-directory",
       command('C', {"NEW.SD"}),
       {packet('Y', 0, "NEW.SD")},
       {"A.DO", "B.BA", "C.DO", "WORK.SD", "NEW.SD"},
       'E',
       "select NEW.SD -1 ok"},
      {"cd to a file's name",
       command('C', {"foo.do"}),
       {packet('E', 0, std::string(NO_SUBDIRECTORY))},
       all,
       '0',
       "select  -1 PC: Not a sub-directory (NAME.SD)"},
      {"cd home", command('C'), {packet('Y', 0, "the main directory")}, all, '0', "select  -1 ok"},
      {"cd ..", command('C', {".."}), {packet('Y', 0, "the main directory")}, all, '0', "select  -1 ok"},
      {"space", command('U'), {packet('Y', 0, "15 of 19 entries free")}, all, '0', "space  15 ok"},
      {"finish", command('F'), {packet('Y', 0)}, all, '0', "finish  -1 ok"},
      {"bye", command('L'), {packet('Y', 0)}, all, '0', "bye  -1 ok"},
      {"finish with a field",
       command('F', {"x"}),
       {packet('E', 0, "PC: Bad Subcmd")},
       all,
       '0',
       "unknown GF -1 PC: Bad Subcmd"},
      {"who", command('W'), {packet('E', 0, "PC: Bad Subcmd")}, all, '0', "unknown GW -1 PC: Bad Subcmd"},
      {"a length past its field",
       "E%A.DO",
       {packet('E', 0, "PC: Bad Subcmd")},
       all,
       '0',
       "unknown GE -1 PC: Bad Subcmd"},
      {"a bare Model 100 select after the Init-Info",
       "T ",
       {packet('E', 0, std::string(NAME_MISSING))},
       all,
       '0',
       "type  -1 PC: Name missing"},
      {"type of a program",
       command('T', {"B.BA"}),
       {packet('E', 0, "PC: Bad File Type")},
       all,
       '0',
       "type B.BA -1 PC: Bad File Type"},
      {"empty",
       "",
       {packet('E', 0, "PC: Bad Subcmd")},
       all,
       '0',
       std::string("unknown G") + '\0' + " -1 PC: Bad Subcmd"},
  };
  for (const RemoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    FullPeerTest::TearDown();
    fakes::RecordingServer fresh;
    fresh.files.files = t.files.files;
    RecordingObserver seen;
    fresh.server.request_observer = &seen;
    fresh.port.incoming(kermit_frame('I', 0, C_KERMIT_INFO));
    fresh.port.incoming(kermit_frame('G', 0, c.data));
    fresh.server.serve_request();
    fresh.server.serve_request();
    const std::vector<SentPacket> sent = fresh.packets();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0], packet('Y', 0, SERVER_FULL_INIT));
    EXPECT_EQ(std::vector<SentPacket>(sent.begin() + 1, sent.end()), c.answers);
    std::vector<std::string_view> entries(c.entries.begin(), c.entries.end());
    EXPECT_EQ(fresh.files.text("DIRY0.DSK"), fakes::directory_image(entries));
    EXPECT_EQ(fresh.server.store.directory_letter(), c.directory);
    EXPECT_EQ(seen.lines, std::vector<std::string>{c.log});
  }
}

// REMOTE SPACE tells the disk's free bytes when the host can.
TEST_F(FullPeerTest, SpaceTellsTheFreeBytes) {
  t.files.free_space = 123456;
  EXPECT_EQ(after_init_info('G', command('U')).back(),
            packet('Y', 0, "15 of 19 entries free, 123456 bytes free on the disk"));
}

// A blank entry whose data file is still there (an entry lost outside the
// programs) is no free entry: no new name takes it.
TEST_F(FullPeerTest, SpaceCountsNoEntryThatAFileStillHolds) {
  t.files.free_space = 0;
  t.files.put("FILE0F.DSK", fakes::data_image("lost"));
  EXPECT_EQ(after_init_info('G', command('U')).back(),
            packet('Y', 0, "14 of 19 entries free, 0 bytes free on the disk"));
}

// The text of REMOTE DIRECTORY, TYPE and HELP goes to the peer's screen: an
// 'X' header, the text, the end of file and the break.
TEST_F(FullPeerTest, RemoteTextGoesToTheScreen) {
  struct Case {
    const char* name;
    std::string data;
    std::string header;
    std::string text;  // as it goes in the data packets
  };
  const Case cases[] = {
      {"directory", command('D'), "DIRY++.DO",
       "A.DO           2#M#JB.BA           3#M#JC.DO           3#M#JWORK.SD    <dir>#M#J#M#J15 of 19 entries free#M#J"},
      {"directory of a pattern", command('D', {"*.do"}), "DIRY++.DO",
       "A.DO           2#M#JC.DO           3#M#J#M#J15 of 19 entries free#M#J"},
      {"type", command('T', {"c.do"}), "C.DO", "c#M#J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::RecordingServer fresh;
    fresh.files.files = t.files.files;
    fresh.port.incoming(kermit_frame('I', 0, C_KERMIT_INFO));
    fresh.port.incoming(kermit_frame('G', 0, c.data));
    fresh.port.incoming(kermit_frame('Y', 0, C_KERMIT_ANSWER));
    for (int i = 1; i <= 5; ++i) fresh.port.incoming(kermit_frame('Y', i));
    fresh.server.serve_request();
    fresh.server.serve_request();
    const std::vector<SentPacket> sent = fresh.packets();
    ASSERT_GE(sent.size(), 6u);
    EXPECT_EQ(std::vector<SentPacket>(sent.begin(), sent.begin() + 3),
              (std::vector<SentPacket>{packet('Y', 0, SERVER_FULL_INIT), packet('S', 0, SERVER_FULL_INIT),
                                       packet('X', 1, c.header)}));
    EXPECT_EQ(data_sent(sent), c.text);
    EXPECT_EQ(sent[sent.size() - 2].type, 'Z');
    EXPECT_EQ(sent.back().type, 'B');
  }
  fakes::RecordingServer help;
  help.port.incoming(kermit_frame('I', 0, C_KERMIT_INFO));
  help.port.incoming(kermit_frame('G', 0, command('H')));
  help.port.incoming(kermit_frame('Y', 0, C_KERMIT_ANSWER));
  for (int i = 1; i <= 20; ++i) help.port.incoming(kermit_frame('Y', i));
  help.server.serve_request();
  help.server.serve_request();
  const std::vector<SentPacket> sent = help.packets();
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(sent[2], packet('X', 1, "HELP.DO"));
  EXPECT_EQ(sent.back(), packet('B', sent.back().sequence));
  const std::string text = data_sent(sent);
  EXPECT_NE(text.find("REMOTE DIRECTORY"), std::string::npos);
  EXPECT_NE(text.find("FINISH, BYE"), std::string::npos);
}

// A REMOTE command whose Init-Info was lost is still told by its length
// prefixes; the Model 100's own sub-commands keep their meaning.
TEST_F(FullPeerTest, LengthPrefixesTellAFullKermitsCommandWithoutItsInitInfo) {
  incoming('G', 3, command('E', {"A.DO"}));
  EXPECT_EQ(serve(1), std::vector<SentPacket>{packet('Y', 3, "A.DO deleted")});
  incoming('G', 4, "EC.DO");  // the Model 100's kill: the error, then the empty acknowledgement
  t.files.fail_next_remove = true;
  incoming('G', 5, "T ");  // the Model 100's select of the main directory
  const std::vector<SentPacket> sent = serve(2);
  EXPECT_EQ(std::vector<SentPacket>(sent.begin() + 1, sent.end()),
            (std::vector<SentPacket>{packet('E', 0, "PC: Delete File Error"), packet('Y', 4), packet('Y', 5)}));
  EXPECT_EQ(t.files.text("DIRY0.DSK"), fakes::directory_image({" .DO", "B.BA", " .DO", "WORK.SD"}));
}

// GET of a pattern or a list sends every loadable file it matches, in slot
// order, in one transfer, and the log has a line for each; the sub-directory
// and the names that match nothing are passed over.
TEST_F(FullPeerTest, GetOfPatternsAndListsSendsEveryMatchInOneTransfer) {
  struct Case {
    const char* name;
    std::string request;
    std::vector<std::string> sent;  // the names in the file headers
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"pattern", "*.do", {"A.DO", "C.DO"}, {"load A.DO 2 ok", "load C.DO 3 ok"}},
      {"everything", "*", {"A.DO", "B.BA", "C.DO"}, {"load A.DO 2 ok", "load B.BA 3 ok", "load C.DO 3 ok"}},
      {"list", "C.DO NOSUCH.DO b.ba", {"B.BA", "C.DO"}, {"load B.BA 3 ok", "load C.DO 3 ok"}},
      {"one name", "c.do", {"C.DO"}, {"load C.DO 3 ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::RecordingServer fresh;
    fresh.files.files = t.files.files;
    RecordingObserver seen;
    fresh.server.request_observer = &seen;
    fresh.port.incoming(kermit_frame('I', 0, C_KERMIT_INFO));
    fresh.port.incoming(kermit_frame('R', 0, c.request));
    fresh.port.incoming(kermit_frame('Y', 0, C_KERMIT_ANSWER));
    for (int i = 1; i <= 12; ++i) fresh.port.incoming(kermit_frame('Y', i));
    fresh.server.serve_request();
    fresh.server.serve_request();
    std::vector<std::string> headers;
    std::size_t breaks = 0;
    std::size_t inits = 0;
    for (const SentPacket& p : fresh.packets()) {
      if (p.type == 'F') headers.push_back(p.data);
      breaks += p.type == 'B' ? 1 : 0;
      inits += p.type == 'S' ? 1 : 0;
    }
    EXPECT_EQ(headers, c.sent);
    EXPECT_EQ(breaks, 1u);
    EXPECT_EQ(inits, 1u);
    EXPECT_EQ(seen.lines, c.log);
  }
}

TEST_F(FullPeerTest, GetOfPatternsThatMatchNothingIsFileNotFound) {
  for (const std::string& request : {std::string("*.CO"), std::string("X.DO Y.DO"), std::string("WORK.*")}) {
    SCOPED_TRACE(request);
    fakes::RecordingServer fresh;
    fresh.files.files = t.files.files;
    fresh.port.incoming(kermit_frame('I', 0, C_KERMIT_INFO));
    fresh.port.incoming(kermit_frame('R', 0, request));
    fresh.server.serve_request();
    fresh.server.serve_request();
    EXPECT_EQ(fresh.packets().back(), packet('E', 0, "PC: File Not Found Error"));
    EXPECT_EQ(fresh.packets().size(), 2u);
  }
  EXPECT_EQ(after_init_info('R', "   ").back(), packet('E', 0, std::string(NAME_MISSING)));
}

// A Model 100 after another client's lone Init-Info: the Send-Init it gets
// proposes a full Kermit's transfer, but its seven-field answer makes the
// whole transfer its own (the 14-character header, check 1, no break), and
// its next request is served as ever.
TEST_F(FullPeerTest, AModel100AfterALoneInitInfoGetsItsOwnTransfer) {
  incoming('I', 0, "~& @-#Y3~^>J)0___");
  incoming('R', 0, "A.DO");
  incoming('Y', 0, "~! @-#&");
  for (int i = 1; i <= 3; ++i) incoming('Y', i);
  incoming('G', 0, "SA.DO");
  const std::vector<SentPacket> sent = serve(3);
  EXPECT_EQ(sent, (std::vector<SentPacket>{packet('Y', 0, "~! @-#&3 ("), packet('S', 0, "~! @-#&3 ("),
                                           packet('F', 1, "D   \"A.DO     "), packet('D', 2, "aa"), packet('Z', 3),
                                           packet('Y', 0, "   \"")}));
}

// An Init-Info followed by a packet that is no request: the packet gets
// "PC: Bad Command" (numbered as the packet, as a Kermit takes an error),
// the store is unchanged, and the Init-Info is
// forgotten, so that the next request is the Model 100's.
TEST_F(FullPeerTest, AnInitInfoFollowedByNoRequest) {
  const std::string before = t.files.text("DIRY0.DSK");
  for (const char type : {'Y', 'N', 'D', 'Z', 'E', 'A', 'F', 'X', 'q'}) {
    SCOPED_TRACE(type);
    fakes::RecordingServer fresh;
    fresh.files.files = t.files.files;
    fresh.port.incoming(kermit_frame('I', 0, C_KERMIT_INFO));
    fresh.port.incoming(kermit_frame(type, 1, "$A.DO"));
    fresh.port.incoming(kermit_frame('G', 2, "D"));
    fresh.port.incoming(kermit_frame('Y', 0, SERVER_INIT));
    for (int i = 1; i <= 3; ++i) fresh.port.incoming(kermit_frame('Y', i));
    for (int i = 0; i < 3; ++i) fresh.server.serve_request();
    const std::vector<SentPacket> sent = fresh.packets();
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[1], packet('E', 1, "PC: Bad Command"));
    EXPECT_EQ(sent[2], packet('S', 0, SERVER_INIT));  // the listing after it: the Model 100's
    EXPECT_EQ(sent[3], packet('F', 1, "X  \",DIRY++.DO"));
    EXPECT_EQ(fresh.files.text("DIRY0.DSK"), before);
  }
  // A break after it is answered and ends it too; another Init-Info is answered again.
  incoming('I', 0, C_KERMIT_INFO);
  incoming('B', 1);
  incoming('I', 2, C_KERMIT_INFO);
  incoming('I', 3, C_KERMIT_INFO);
  EXPECT_EQ(serve(4), (std::vector<SentPacket>{packet('Y', 0, SERVER_FULL_INIT), packet('Y', 1),
                                               packet('Y', 2, SERVER_FULL_INIT), packet('Y', 3, SERVER_FULL_INIT)}));
}

// The Init-Info holds for the one request after it: once its transfer is
// done, the same request again is the Model 100's.
TEST_F(FullPeerTest, InitInfoHoldsForTheOneRequestAfterIt) {
  incoming('I', 0, C_KERMIT_INFO);
  incoming('R', 0, "A.DO");
  answers(4);
  incoming('R', 0, "A.DO");
  incoming('Y', 0, SERVER_INIT);
  for (int i = 1; i <= 3; ++i) incoming('Y', i);
  const std::vector<SentPacket> sent = serve(3);
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[1], packet('S', 0, SERVER_FULL_INIT));
  EXPECT_EQ(sent[5], packet('B', 4));
  EXPECT_EQ(sent[6], packet('S', 0, SERVER_INIT));
  EXPECT_EQ(sent[7], packet('F', 1, "D   \"A.DO     "));
}

// A full Kermit's several files into the store: one log line each; a file
// refused by its attributes is logged so, and the others are stored.
TEST_F(FullPeerTest, SavesOfSeveralFilesLogOneLineEach) {
  incoming('S', 0, "~& @-#Y1~(");
  incoming('F', 1, "one.txt");
  incoming('D', 2, "1");
  incoming('Z', 3);
  incoming('F', 4, "big.co");
  incoming('A', 5, "1%30000");
  incoming('Z', 6, "D");
  incoming('F', 7, "my file.txt");
  serve(1);
  EXPECT_EQ(observer.lines, (std::vector<std::string>{"save ONE.DO 1 ok", "save BIG.CO -1 refused",
                                                      "save  -1 PC: Name over 9 characters"}));
  EXPECT_EQ(t.files.text("FILE0E.DSK"), fakes::data_image("1"));
}

// A full Kermit's file header in the Model 100's form names the file as the
// Model 100 would: in upper case; a name the store's tools could not reach
// is refused, in an error packet numbered as the header it answers, and told
// again when the header comes again. The Model 100's own header is stored
// as it comes.
TEST_F(FullPeerTest, AHeaderInTheModel100sFormIsStoredInUpperCaseOrRefused) {
  struct Case {
    std::string init;    // the peer's Send-Init
    std::string header;  // its file header: a one-byte document
    std::vector<SentPacket> sent;
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"~& @-#Y1~(",
       "D   !low.do   ",
       {packet('Y', 0, SERVER_FULL_INIT), packet('Y', 1), packet('Y', 2), packet('Y', 3), packet('Y', 4)},
       {"save LOW.DO 1 ok"}},
      {"~& @-#Y1~(",
       "D   !X/Y.DO   ",
       {packet('Y', 0, SERVER_FULL_INIT), packet('E', 1, "PC: Name not for the store"),
        packet('E', 1, "PC: Name not for the store")},
       {"save X/Y.DO -1 PC: Name not for the store"}},
      {"~& @-#Y1~(",
       "D   !DIRY0.DSK",
       {packet('Y', 0, SERVER_FULL_INIT), packet('E', 1, "PC: Name not for the store"),
        packet('E', 1, "PC: Name not for the store")},
       {"save DIRY0.DSK -1 PC: Name not for the store"}},
      {"~& @-#&",
       "D   !low.do   ",
       {packet('Y', 0, SERVER_INIT), packet('Y', 1), packet('Y', 2), packet('Y', 3)},
       {"save low.do 1 ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.init + " " + c.header);
    fakes::RecordingServer rig;
    RecordingObserver log;
    rig.server.request_observer = &log;
    rig.files.put("DIRY0.DSK", fakes::directory_image({}));
    const bool stored = c.sent.back().type != 'E';
    rig.port.incoming(kermit_frame('S', 0, c.init));
    rig.port.incoming(kermit_frame('F', 1, c.header));
    if (stored) {
      rig.port.incoming(kermit_frame('D', 2, "x"));
      rig.port.incoming(kermit_frame('Z', 3));
      if (c.init.size() > 7) rig.port.incoming(kermit_frame('B', 4));
    }
    rig.server.serve_request();
    // A refused peer that sends its header again is told again.
    if (!stored) {
      rig.port.incoming(kermit_frame('F', 1, c.header));
      rig.server.serve_request();
    }
    EXPECT_EQ(rig.packets(), c.sent);
    EXPECT_EQ(log.lines, c.log);
    EXPECT_EQ(rig.files.exists("FILE0A.DSK"), stored);
  }
}

}  // namespace
}  // namespace crate
