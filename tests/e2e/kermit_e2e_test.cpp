// Debian's C-Kermit and G-Kermit against the real crate3-com1 on the COM1
// link it publishes, as a user with a standard Kermit would: plain SEND and
// GET of text and binary files under every block check and with parity,
// several files in one transfer, patterns, every REMOTE command and FINISH.
// Each run ends with exit status 0 and files identical byte for byte. A test
// is skipped, with the reason, when its Kermit is not installed (.ci/deps
// installs both). And m100 through a relay that damages the answer to its
// Init-Info: the load still agrees on one check and comes out whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness_posix.h"
#include "e2e/packet_relay_posix.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;

// Seconds any one Kermit run may take before it is stopped; a transfer that
// goes right takes a fraction of one.
constexpr const char* RUN_LIMIT = "60";

fs::path installed(const char* name) {
  for (const char* directory : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    const fs::path candidate = fs::path(directory) / name;
    if (fs::exists(candidate)) return candidate;
  }
  return {};
}

// A word for sh, in single quotes.
std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A Linux text with the characters a Kermit quotes or agrees on ('Y', '#',
// '&'), and the same with the CR LF line ends a Model 100 document has.
std::string sample_text() {
  std::string text;
  for (int line = 0; line < 40; ++line) text += "Y# & line " + std::to_string(line) + " of a note, Yes & #1\n";
  return text;
}
std::string with_cr_lf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Every byte value, seven times over, each round in another order; 0x603
// bytes of it, a size whose digits hold the server's prefixes.
std::string sample_binary() {
  std::string bytes;
  for (int round = 0; round < 7; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>((b * (2 * round + 1) + round) & 0xFF);
  }
  return bytes.substr(0, 0x0603);
}

class StandardKermit : public ::testing::Test {
 protected:
  void SetUp() override {
    put_line_config(store());
    fs::create_directories(work());
    server = std::make_unique<ServerProcess>("crate3-com1", store(),
                                             std::vector<std::string>{"--log", (directory.path() / "log").string()});
    ASSERT_TRUE(server->wait_for_link()) << server->screen();
  }

  const fs::path& store() const { return directory.path(); }
  fs::path work() const { return directory.path() / "user"; }
  fs::path line() const { return store() / "COM1"; }

  // What the store holds under name, as m100 loads it.
  std::string stored(const std::string& name) {
    const ProgramRun run = m100(store(), {"load", name, (directory.path() / "stored.bin").string()});
    EXPECT_EQ(run.status, 0) << name << ": " << run.err;
    return read_file(directory.path() / "stored.bin");
  }
  // The request log so far, without the time stamps and durations.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> lines;
    const std::string log = read_file(directory.path() / "log");
    for (std::size_t start = 0; start < log.size();) {
      std::size_t end = log.find('\n', start);
      if (end == std::string::npos) end = log.size();
      std::string line = log.substr(start, end - start);
      line = line.substr(line.find(' ') + 1);         // the time stamp
      line = line.substr(0, line.find_last_of(' '));  // the duration
      if (line.find(" start ") == std::string::npos) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

  // C-Kermit running commands (one a line) in the work directory with the
  // settings the line needs; its exit status tells whether every transfer
  // and command succeeded.
  ProgramRun c_kermit(const fs::path& kermit, const std::string& settings, const std::string& commands) {
    const std::string script = "set line " + line().string() +
                               "\nset carrier-watch off\nset flow-control none\nset speed 9600\n"
                               "set file collision overwrite\nset receive timeout 2\nset send timeout 2\n"
                               "set retry-limit 5\nset transfer display none\nset quiet on\n" +
                               settings + "\n" + commands + "exit\n";
    write_file(work() / "run.ksc", script);
    return run_program("/usr/bin/timeout",
                       {RUN_LIMIT, kermit.string(), "-Y", "-B", "-C", "take " + (work() / "run.ksc").string()}, work());
  }

  // G-Kermit in the work directory with the server's line as its standard
  // input and output.
  ProgramRun g_kermit(const fs::path& gkermit, const std::string& arguments) {
    return run_program("/usr/bin/timeout",
                       {RUN_LIMIT, "/bin/sh", "-c",
                        "exec " + gkermit.string() + " -P -q -b 2 " + arguments + " <" + shell_quoted(line().string()) +
                            " >" + shell_quoted(line().string())},
                       work());
  }

  TemporaryDirectory directory;
  std::unique_ptr<ServerProcess> server;
};

#define NEEDS(variable, program) \
  const fs::path variable = installed(program); \
  if ((variable).empty()) \
  GTEST_SKIP() << program << " is not installed (Debian: apt-get install " \
               << (std::string(program) == "kermit" ? "ckermit" : program) << ")"

// A plain SEND of a Linux text and of a binary file, and a plain GET of
// each back, under every block check and with even parity: the store holds
// the document with CR LF line ends and the program as it is, and what comes
// back is the file sent.
TEST_F(StandardKermit, CKermitPlainSendAndGetUnderEveryCheckAndWithParity) {
  NEEDS(kermit, "kermit");
  write_file(work() / "notes.txt", sample_text());
  write_file(work() / "all.co", sample_binary());
  for (const std::string settings :
       {"set block-check 1", "set block-check 2", "set block-check 3", "set block-check 3\nset parity even"}) {
    SCOPED_TRACE(settings);
    fs::create_directories(work() / "back");
    fs::remove(work() / "back" / "notes.do");
    fs::remove(work() / "back" / "all.co");
    const ProgramRun run =
        c_kermit(kermit, settings, "send /text notes.txt\nsend /binary all.co\ncd back\nget NOTES.DO\nget ALL.CO\n");
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(stored("NOTES.DO"), with_cr_lf(sample_text()));
    EXPECT_EQ(stored("ALL.CO"), sample_binary());
    EXPECT_EQ(read_file(work() / "back" / "notes.do"), sample_text());
    EXPECT_EQ(read_file(work() / "back" / "all.co"), sample_binary());
  }
  EXPECT_EQ(m100(store(), {"dir"}).out, "NOTES.DO\nALL.CO\n");
}

// MSEND moves several files in one transfer, MGET a list of names and GET a
// pattern: every file matched comes in one transfer; the request log has a
// line for each file.
TEST_F(StandardKermit, CKermitMovesSeveralFilesInOneTransfer) {
  NEEDS(kermit, "kermit");
  write_file(work() / "a.txt", "first\n");
  write_file(work() / "b.txt", "second\n");
  write_file(work() / "prog.ba", "10 PRINT\r\n");
  fs::create_directories(work() / "list");
  fs::create_directories(work() / "pattern");
  const ProgramRun run = c_kermit(kermit, "set block-check 3",
                                  "msend /binary a.txt b.txt prog.ba\ncd list\nmget A.DO PROG.BA\n"
                                  "cd ../pattern\nget *.DO\n");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(read_file(work() / "list" / "a.do"), "first\n");
  EXPECT_EQ(read_file(work() / "list" / "prog.ba"), "10 PRINT\r\n");
  EXPECT_FALSE(fs::exists(work() / "list" / "b.do"));
  EXPECT_EQ(read_file(work() / "pattern" / "a.do"), "first\n");
  EXPECT_EQ(read_file(work() / "pattern" / "b.do"), "second\n");
  EXPECT_FALSE(fs::exists(work() / "pattern" / "prog.ba"));
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"COM1 save A.DO 6 ok", "COM1 save B.DO 7 ok", "COM1 save PROG.BA 10 ok",
                                      "COM1 load A.DO 6 ok", "COM1 load PROG.BA 10 ok", "COM1 load A.DO 6 ok",
                                      "COM1 load B.DO 7 ok"}));
}

// Every REMOTE command the server answers, and FINISH, which leaves it
// serving: the directory with the sizes, a document's text, the free space,
// the help, a sub-directory selected (and made) and left, a file deleted.
TEST_F(StandardKermit, CKermitRemoteCommandsAndFinish) {
  NEEDS(kermit, "kermit");
  write_file(work() / "notes.txt", "a line\nanother line\n");
  write_file(work() / "inner.txt", "inner\n");
  const ProgramRun run = c_kermit(kermit, "set block-check 3",
                                  "send /text notes.txt\nremote directory\nremote type NOTES.DO\nremote space\n"
                                  "remote help\nremote cd work.sd\nsend /text inner.txt\nremote directory\n"
                                  "remote cd\nremote delete NOTES.DO\nremote directory *.SD\nfinish\n");
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  const auto said = [&](const std::string& text) {
    EXPECT_NE(run.out.find(text), std::string::npos) << "no \"" << text << "\" in:\n" << run.out;
  };
  said("NOTES.DO      22\n\n18 of 19 entries free\n");  // the first listing
  said("a line\nanother line\n");                       // the document, typed
  said("18 of 19 entries free, ");                      // the space, and the disk's bytes
  said("REMOTE DIRECTORY");                             // the help
  said("INNER.DO       7\n\n18 of 19 entries free\n");  // the sub-directory's listing
  said("WORK.SD    <dir>\n\n18 of 19 entries free\n");  // the main one, NOTES.DO deleted
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"COM1 save NOTES.DO 22 ok", "COM1 dir - 43 ok", "COM1 type NOTES.DO 22 ok",
                                      "COM1 space - 18 ok", "COM1 help HELP.DO 667 ok", "COM1 select WORK.SD - ok",
                                      "COM1 save INNER.DO 7 ok", "COM1 dir WORK.SD 43 ok", "COM1 select - - ok",
                                      "COM1 kill NOTES.DO - ok", "COM1 dir - 43 ok", "COM1 finish - - ok"}));
  // FINISH left the server serving.
  EXPECT_EQ(m100(store(), {"dir"}).out, "WORK.SD\n");
  EXPECT_EQ(m100(store(), {"cd", "WORK.SD"}).status, 0);
  EXPECT_EQ(m100(store(), {"dir"}).out, "INNER.DO\n");
}

// The C-Kermit script of the README's "Using a standard Kermit", run as it
// stands there, from a directory that has the store as store/.
TEST_F(StandardKermit, TheReadmeScriptRunsAsWritten) {
  NEEDS(kermit, "kermit");
  const std::string readme = read_file(source_path("README.md"));
  const std::size_t begin = readme.find("; crate.ksc\n");
  ASSERT_NE(begin, std::string::npos) << "no crate.ksc in README.md";
  const std::string script = readme.substr(begin, readme.find("```", begin) - begin);
  const fs::path above = directory.path() / "above";
  fs::create_directories(above);
  fs::create_directory_symlink(store(), above / "store");
  write_file(above / "crate.ksc", script);
  write_file(above / "notes.txt", sample_text());
  write_file(above / "game.co", sample_binary());
  const ProgramRun run =
      run_program("/usr/bin/timeout", {RUN_LIMIT, kermit.string(), "-Y", "-B", "-C", "take crate.ksc"}, above);
  EXPECT_EQ(run.status, 0) << script << run.out << run.err;
  EXPECT_NE(run.out.find("NOTES.DO"), std::string::npos) << run.out;  // the listing
  EXPECT_EQ(stored("NOTES.DO"), with_cr_lf(sample_text()));
  EXPECT_EQ(stored("GAME.CO"), sample_binary());
  EXPECT_EQ(read_file(above / "notes.do"), sample_text());
}

// What the store cannot hold is refused before its data, with a message,
// and C-Kermit ends with a failure: a file larger than the buffer, a name
// that is no DOS name. The store is as it was.
TEST_F(StandardKermit, CKermitIsToldWhatTheStoreCannotHold) {
  NEEDS(kermit, "kermit");
  write_file(work() / "big.co", std::string(29501, 'b'));
  write_file(work() / "my notes.txt", "x\n");
  for (const std::string file : {"big.co", "{my notes.txt}"}) {
    SCOPED_TRACE(file);
    const ProgramRun run = c_kermit(kermit, "set block-check 3\nset file names literal", "send /binary " + file + "\n");
    EXPECT_NE(run.status, 0) << run.out << run.err;
  }
  EXPECT_EQ(log_lines(),
            (std::vector<std::string>{"COM1 save BIG.CO - refused", "COM1 save - - PC: Name over 9 characters"}));
  EXPECT_EQ(m100(store(), {"dir"}).out, "");
}

// G-Kermit sends and gets with plain names, a text in text mode and a
// program in binary mode.
TEST_F(StandardKermit, GKermitPlainSendAndGet) {
  NEEDS(gkermit, "gkermit");
  write_file(work() / "notes.txt", sample_text());
  write_file(work() / "all.co", sample_binary());
  for (const auto& [mode, file, name] :
       {std::tuple{"-T", "notes.txt", "NOTES.DO"}, std::tuple{"-i", "all.co", "ALL.CO"}}) {
    SCOPED_TRACE(file);
    const ProgramRun sent = g_kermit(gkermit, std::string(mode) + " -s " + file);
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    fs::remove(work() / "back.bin");
    const ProgramRun got = g_kermit(gkermit, std::string(mode) + " -g " + name + " -a back.bin");
    EXPECT_EQ(got.status, 0) << got.out << got.err;
    EXPECT_EQ(read_file(work() / "back.bin"), read_file(work() / file));
  }
  EXPECT_EQ(stored("NOTES.DO"), with_cr_lf(sample_text()));
  EXPECT_EQ(stored("ALL.CO"), sample_binary());
}

// G-Kermit takes the refusal of what the store cannot hold (a name too long,
// a header in the Model 100's form naming what no tool could reach) and ends
// with a failure at once, rather than sending its header again until its
// tries run out. The store is as it was.
TEST_F(StandardKermit, GKermitIsToldWhatTheStoreCannotHold) {
  NEEDS(gkermit, "gkermit");
  write_file(work() / "verylongname.txt", "x\n");
  write_file(work() / "h.txt", "x");
  for (const std::string arguments : {"-i -s verylongname.txt", "-i -s h.txt -a 'D   !X/Y.DO   '"}) {
    SCOPED_TRACE(arguments);
    const ProgramRun run = g_kermit(gkermit, arguments);
    EXPECT_EQ(run.status, 1) << run.out << run.err;  // not the time limit's 124
  }
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"COM1 save - - PC: Name over 9 characters",
                                                   "COM1 save X/Y.DO - PC: Name not for the store"}));
  EXPECT_EQ(m100(store(), {"dir"}).out, "");
}

// The answer to m100's Init-Info turns into an error on the way and a data
// packet is damaged so that its one-character check still passes: m100 and
// the server still agree on the check of the load that follows (the 16-bit
// CRC, which the damaged packet fails), and the file comes out whole.
TEST_F(StandardKermit, M100AndTheServerAgreeOnOneCheckWhateverTheInitInfoGot) {
  const std::string bytes = sample_binary();
  write_file(work() / "all.co", bytes);
  ASSERT_EQ(m100(store(), {"--check", "1", "save", (work() / "all.co").string(), "ALL.CO"}).status, 0);
  bool info_answered = false;
  bool damaged = false;
  PacketRelay relay(line(), [&](const PacketBytes& packet, const std::string& client_types) {
    const char type = static_cast<char>(packet[3]);
    if (!info_answered && !client_types.empty() && client_types.back() == 'I') {
      info_answered = true;
      return check_one_packet('E', 0, "PC: Bad Command");
    }
    if (!damaged && type == 'D' && packet.size() > 8) {
      damaged = true;
      PacketBytes changed(packet.begin(), packet.end() - 1);
      changed[5] = static_cast<std::uint8_t>(changed[5] == 'A' ? 'B' : 'A');
      return check_one_packet('D', changed[2] - 32, std::string(changed.begin() + 4, changed.end()));
    }
    return packet;
  });
  const ProgramRun run =
      m100(store(), {"--line", relay.client_line(), "load", "ALL.CO", (work() / "back.co").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(info_answered && damaged);
  EXPECT_EQ(read_file(work() / "back.co"), bytes);
}

}  // namespace
}  // namespace crate::e2e
