// Debian's C-Kermit and G-Kermit against the real crate3-com1 on the COM1
// link it publishes, as a user with a standard Kermit would: each sends a
// file with the 14-character file header as its as-name, and gets it back,
// byte for byte, and ends with exit status 0. A test is skipped, with the
// reason, when its Kermit is not installed (.ci/deps installs both).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/harness_posix.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;

// Seconds any one Kermit run may take before it is stopped; a transfer that
// goes right takes a fraction of one.
constexpr const char* RUN_LIMIT = "30";

fs::path installed(const char* name) {
  for (const char* directory : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    const fs::path candidate = fs::path(directory) / name;
    if (fs::exists(candidate)) return candidate;
  }
  return {};
}

// The file header the server takes as the name of a file sent to it: the
// type letter, the size as four digits ' ' (0) to '/' (15), the stored name
// blank-padded to nine.
std::string file_header(char type, std::size_t size, const std::string& name) {
  std::string header(1, type);
  for (const int shift : {12, 8, 4, 0}) header += static_cast<char>(' ' + ((size >> shift) & 15));
  return header + name + std::string(9 - name.size(), ' ');
}

// A word in a C-Kermit command, in braces: '#' and ';' would start a comment,
// a backslash an escape; each is written with a backslash before it.
std::string c_kermit_word(const std::string& word) {
  std::string escaped = "{";
  for (const char c : word) {
    if (c == '#' || c == ';' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped + "}";
}

// A word for sh, in single quotes.
std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Text with the characters a Kermit quotes or agrees on: 'Y', '#', '&', CR LF.
std::string sample_text() {
  std::string text;
  for (int line = 0; line < 40; ++line) text += "Y# & line " + std::to_string(line) + " of a note, Yes & #1\r\n";
  return text;
}

// Every byte value, seven times over, each round in another order.
std::string sample_binary() {
  std::string bytes;
  for (int round = 0; round < 7; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>((b * (2 * round + 1) + round) & 0xFF);
  }
  return bytes;
}

struct Sample {
  const char* label;
  std::string name;  // as stored
  char type;
  std::string bytes;
};

// Sizes whose header digits hold the server's prefixes, which a standard
// Kermit prefixes in the header it sends: 0x03A6 (' ', '#', '*', '&') and
// 0x0603 (' ', '&', ' ', '#').
std::vector<Sample> samples() {
  return {{"text", "NOTE.DO", 'D', sample_text().substr(0, 0x03A6)},
          {"binary", "ALL.CO", 'C', sample_binary().substr(0, 0x0603)}};
}

class StandardKermit : public ::testing::Test {
 protected:
  void SetUp() override {
    put_line_config(store());
    fs::create_directories(work());
    server = std::make_unique<ServerProcess>("crate3-com1", store());
    ASSERT_TRUE(server->wait_for_link()) << server->screen();
  }

  const fs::path& store() const { return directory.path(); }
  fs::path work() const { return directory.path() / "user"; }
  fs::path line() const { return store() / "COM1"; }

  // What the store holds under name, as m100 loads it.
  std::string stored(const std::string& name) {
    const ProgramRun run = m100(store(), {"load", name, (work() / "stored.bin").string()});
    EXPECT_EQ(run.status, 0) << run.err;
    return read_file(work() / "stored.bin");
  }

  // C-Kermit running commands (one a line) with the settings a user of the
  // server needs; its exit status tells whether every transfer succeeded.
  ProgramRun c_kermit(const fs::path& kermit, int block_check, const std::string& commands) {
    const std::string script = "set line " + line().string() +
                               "\nset carrier-watch off\nset flow-control none\nset speed 9600\n"
                               "set block-check " +
                               std::to_string(block_check) +
                               "\nset transfer mode manual\nset file type binary\nset file names literal\n"
                               "set file collision overwrite\nset receive timeout 2\nset send timeout 2\n"
                               "set retry-limit 5\nset transfer display none\nset quiet on\n" +
                               commands + "exit\n";
    write_file(work() / "run.ksc", script);
    return run_program("/usr/bin/timeout",
                       {RUN_LIMIT, kermit.string(), "-Y", "-B", "-C", "take " + (work() / "run.ksc").string()}, work());
  }

  // G-Kermit with the server's line as its standard input and output.
  ProgramRun g_kermit(const fs::path& gkermit, const std::string& arguments) {
    return run_program("/usr/bin/timeout",
                       {RUN_LIMIT, "/bin/sh", "-c",
                        "exec " + gkermit.string() + " -i -P -q -b 2 " + arguments + " <" +
                            shell_quoted(line().string()) + " >" + shell_quoted(line().string())},
                       work());
  }

  TemporaryDirectory directory;
  std::unique_ptr<ServerProcess> server;
};

// One C-Kermit run per block check sends each sample and gets it back; its
// exit status is 0 only when every transfer of the run succeeded.
TEST_F(StandardKermit, CKermitSendsAndGetsWithBlockCheckOneAndThree) {
  const fs::path kermit = installed("kermit");
  if (kermit.empty()) GTEST_SKIP() << "C-Kermit is not installed (Debian: apt-get install ckermit)";
  for (const int check : {1, 3}) {
    SCOPED_TRACE("block check " + std::to_string(check));
    std::string commands;
    for (const Sample& sample : samples()) {
      const fs::path out = work() / (std::string(sample.label) + ".out");
      const fs::path in = work() / (std::string(sample.label) + ".in");
      write_file(out, sample.bytes);
      fs::remove(in);
      commands += "send " + out.string() + " " +
                  c_kermit_word(file_header(sample.type, sample.bytes.size(), sample.name)) +
                  "\nget /as-name:" + in.string() + " " + sample.name + "\n";
    }
    const ProgramRun run = c_kermit(kermit, check, commands);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const Sample& sample : samples()) {
      SCOPED_TRACE(sample.label);
      EXPECT_EQ(stored(sample.name) == sample.bytes, true);
      EXPECT_EQ(read_file(work() / (std::string(sample.label) + ".in")) == sample.bytes, true);
    }
  }
  EXPECT_EQ(m100(store(), {"dir"}).out, "NOTE.DO\nALL.CO\n");
}

TEST_F(StandardKermit, GKermitSendsAndGets) {
  const fs::path gkermit = installed("gkermit");
  if (gkermit.empty()) GTEST_SKIP() << "G-Kermit is not installed (Debian: apt-get install gkermit)";
  for (const Sample& sample : samples()) {
    SCOPED_TRACE(sample.label);
    write_file(work() / "out.bin", sample.bytes);
    const std::string header = file_header(sample.type, sample.bytes.size(), sample.name);
    const ProgramRun sent = g_kermit(gkermit, "-s out.bin -a " + shell_quoted(header));
    EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
    EXPECT_EQ(stored(sample.name) == sample.bytes, true);

    fs::remove(work() / "in.bin");
    const ProgramRun got = g_kermit(gkermit, "-g " + sample.name + " -a in.bin");
    EXPECT_EQ(got.status, 0) << got.out << got.err;
    EXPECT_EQ(read_file(work() / "in.bin") == sample.bytes, true);
  }
}

}  // namespace
}  // namespace crate::e2e
