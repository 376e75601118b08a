#include "core/line_config.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fakes/fake_console.h"
#include "fakes/fake_files.h"
#include "fakes/fake_serial_line.h"

namespace crate {
namespace {

// CTRL.MDM in fake files, a fake line and console.
struct ConfigRun {
  // Stores the text before reading it. A test that wants the file to be missing calls
  // read_line_config directly instead.
  int read(std::string_view file) {
    files.put("CTRL.MDM", file);
    return read_line_config(files, line, console);
  }

  fakes::FakeFiles files;
  fakes::FakeSerialLine line;
  fakes::FakeConsole console;
};

struct ConfigCase {
  const char* name;
  std::string file;
  int speed;         // 0: the line is not set
  std::string sent;  // the modem string as it went out
  int result;
  std::string message;
};

// At 9600 the modem string is read but not sent. An apostrophe drops the rest of its line, the
// carriage return included, so AT'comment and DT join into ATDT. Without a star the result is -1,
// yet the speed is set and the string sent. In the last row 0xc1 becomes 'A', 0x80 becomes NUL and
// 0xff becomes 0x7f; the explicit length 6 keeps the NUL from ending the expected string.
TEST(LineConfig, SpeedAndModemString) {
  const ConfigCase cases[] = {
      {"modem at 1200", "'x\r\n1\r\nATZ\r\n*", 1200, "ATZ\r", 0, ""},
      {"direct at 9600", "'x\r\n9\r\nATZ\r\n*", 9600, "", 0, ""},
      {"2400", "2\rAT\r*", 2400, "AT\r", 0, ""},
      {"300", "3\rAT\r*", 300, "AT\r", 0, ""},
      {"only the speed line", "4\r\n", 9600, "", -1, "Can't read CTRL.MDM file\r\n\r"},
      {"empty first line is the speed", "\rskipped\r*", 9600, "", 0, ""},
      {"only the first character counts", "1200 baud\rAT\r*", 1200, "AT\r", 0, ""},
      {"a blank before the 1 gives 9600", " 1\rAT\r*", 9600, "", 0, ""},
      {"apostrophe in a modem line", "1\rAT'comment\rDT\r*", 1200, "ATDT\r", 0, ""},
      {"no star", "1\rATZ\r", 1200, "ATZ\r", -1, "Can't read CTRL.MDM file\r\n\r"},
      {"line feeds are never sent", "1\r\nA\n\nT\r\n*", 1200, "AT\r", 0, ""},
      {"empty file", "", 0, "", -1, "Can't read CTRL.MDM file\r\n\r"},
      // 7-bit characters on every line, a pseudo-terminal's too.
      {"eighth bits cleared", "1\rA\xc1\x80T\xff\r*", 1200, std::string("AA\0T\x7f\r", 6), 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigRun run;
    EXPECT_EQ(run.read(c.file), c.result);
    EXPECT_EQ(run.line.speed(), c.speed);
    EXPECT_EQ(run.line.sent(), c.sent);
    EXPECT_EQ(run.console.output, c.message);
    // The file must be closed on the failing paths as well.
    EXPECT_EQ(run.files.open_handles(), 0);
  }
}

TEST(LineConfig, MissingFileTouchesNoPort) {
  ConfigRun run;
  EXPECT_EQ(read_line_config(run.files, run.line, run.console), -1);
  EXPECT_EQ(run.console.output, "Can't find CTRL.MDM file\r\n\r");
  EXPECT_EQ(run.line.speed(), 0);
}

// Reading the file is apart from setting up the line: what the start-up
// learns before it opens the port, and the message it ends with.
TEST(LineConfig, TakenWholeBeforeTheLineIsTouched) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: there is none
    bool speed_read;
    std::string modem_string;
    std::string_view failure;
  };
  // The speed counts only once its line has ended, so a bare "1" leaves speed_read false. A modem
  // line that breaks off is kept as far as it goes: "AT", with no carriage return.
  const Case cases[] = {
      {"missing", std::nullopt, false, "", NO_CONFIG_MESSAGE},
      {"empty", "", false, "", CONFIG_READ_MESSAGE},
      {"speed line not ended", "1", false, "", CONFIG_READ_MESSAGE},
      {"only the speed line", "4\r\n", true, "", CONFIG_READ_MESSAGE},
      {"no star", "1\rAT", true, "AT", CONFIG_READ_MESSAGE},
      {"whole", "2\rAT'x\rZ\r*", true, "ATZ\r", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeFiles files;
    if (c.file) files.put("CTRL.MDM", *c.file);
    const LineConfig config = take_line_config(files);
    EXPECT_EQ(config.speed_read, c.speed_read);
    EXPECT_EQ(std::string(config.modem_string.begin(), config.modem_string.end()), c.modem_string);
    EXPECT_EQ(config.failure, c.failure);
    EXPECT_EQ(files.open_handles(), 0);
  }
}

TEST(LineConfig, FailedClose) {
  ConfigRun run;
  // Has to be set before the read. The file itself is complete, so the close alone causes the -1
  // and the message.
  run.files.fail_next_close = true;
  EXPECT_EQ(run.read("9\r*"), -1);
  EXPECT_EQ(run.console.output, "Can't close CTRL.MDM file\r\n\r");
}

}  // namespace
}  // namespace crate
