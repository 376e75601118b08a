// The manual pages as a user reads them: each page of man/ renders with
// `man -l` from the source tree without a warning, and every command of its
// EXAMPLES, as rendered, runs as shown, in order, in a home directory of its
// own with the built programs on the PATH.
//
// Two things stand in for what a test machine lacks: each serial device that
// an example names is a pseudo-terminal made here, and a command that starts
// a server in the foreground runs on a pseudo-terminal of its own, where the
// server takes the shell's place, and is ended when the page is done.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <sstream>
#include <thread>

#include "e2e/harness_posix.h"
#include "e2e/mounted_store.h"
#include "utility/visicalc_export.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path SHELL = "/bin/bash";

bool man_available() { return run_program(SHELL, {"-c", "command -v man"}, fs::current_path()).status == 0; }

// A page rendered as `man -l` shows it, wide enough that no command is
// wrapped, in a UTF-8 locale (where a hyphen or quote written wrongly in
// the page would not come out as the ASCII one a shell needs).
ProgramRun render(const std::string& page) {
  return run_program("/usr/bin/env", {"LC_ALL=C.UTF-8", "MANWIDTH=200", "man", "--warnings", "-l", "man/" + page},
                     source_path(""));
}

// The commands of a rendered page's EXAMPLES: the lines indented deeper than
// the section's text; a line that ends in '\' goes on in the next.
std::vector<std::string> example_commands(const std::string& text) {
  std::istringstream lines(text);
  std::vector<std::string> commands;
  bool in_examples = false;
  bool continued = false;
  std::size_t command_indent = 0;
  constexpr std::size_t TEXT_INDENT = 7;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line[0] != ' ') {
      in_examples = line == "EXAMPLES";
      continue;
    }
    const std::size_t indent = line.find_first_not_of(' ');
    if (!in_examples || indent == std::string::npos || indent <= TEXT_INDENT) continue;
    if (!continued) command_indent = indent;
    const std::string command = line.substr(std::min(indent, command_indent));
    if (continued) {
      commands.back() += "\n" + command;
    } else {
      commands.push_back(command);
    }
    continued = command.ends_with('\\');
  }
  return commands;
}

std::string contents(const fs::path& path) { return fs::exists(path) ? read_file(path) : std::string(); }

// A home directory where the examples run, one command after another, each
// starting where the one before left the shell.
class Sandbox {
 public:
  Sandbox() {
    fs::create_directory(home());
    fs::create_directory(root_.path() / "bin");
    cwd_ = home();
  }
  ~Sandbox() {
    servers_.clear();
    stop_ = true;
    for (std::thread& reader : readers_) reader.join();
    for (const auto& [name, fd] : devices_) close(fd);
  }

  fs::path home() const { return root_.path() / "home"; }
  const fs::path& cwd() const { return cwd_; }

  // A serial device that the examples name is a pseudo-terminal here; what
  // is sent on it is read at once, as the Model 100 would.
  void stand_in_for(const std::string& device) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    devices_.emplace(device, master);
    replacements_.emplace_back(device, ptsname(master));
    readers_.emplace_back([this, device, master] {
      char buffer[256];
      while (!stop_) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
          std::this_thread::sleep_for(20ms);  // no program has the device open
          continue;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        sent_[device].append(buffer, static_cast<std::size_t>(n));
      }
    });
  }
  // What the programs have sent on a device so far.
  std::string sent_on(const std::string& device) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return sent_[device];
  }

  // Runs a command to its end, with input on its standard input.
  ProgramRun run(const std::string& command, std::string_view input = {}) {
    const ProgramRun run =
        run_program(SHELL, {"-c", script(command) + "\nstatus=$?\npwd > " + state() + "\nexit $status"}, cwd_, input);
    cwd_ = last_directory();
    return run;
  }

  // Runs a command that starts a server in the foreground: on a terminal
  // of its own, until `ready` holds (false after 10 s) or the server ends.
  bool serve(const std::string& command, const std::function<bool(ServerProcess&)>& ready) {
    // The server takes the shell's place, where the shell ran it.
    const std::string programs = "crate3-com1() { pwd > " + state() + "; exec crate3-com1 \"$@\"; }\n" +
                                 "crate1() { pwd > " + state() + "; exec crate1 \"$@\"; }\n";
    servers_.push_back(std::make_unique<ServerProcess>(SHELL.string(), cwd_,
                                                       std::vector<std::string>{"-c", programs + script(command)}));
    ServerProcess& server = *servers_.back();
    const auto end = std::chrono::steady_clock::now() + 10s;
    bool is_ready = false;
    while (!(is_ready = ready(server)) && server.running() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
    cwd_ = last_directory();
    return is_ready;
  }

  std::string screen_of_last_server() const { return servers_.empty() ? "" : servers_.back()->screen(); }

 private:
  std::string state() const { return "'" + (root_.path() / "cwd").string() + "'"; }
  fs::path last_directory() {
    std::string directory = contents(root_.path() / "cwd");
    if (!directory.empty() && directory.back() == '\n') directory.pop_back();
    return directory.empty() ? cwd_ : fs::path(directory);
  }
  std::string script(std::string command) const {
    for (const auto& [device, stand_in] : replacements_) {
      for (std::size_t at = command.find(device); at != std::string::npos; at = command.find(device, at)) {
        command.replace(at, device.size(), stand_in);
        at += stand_in.size();
      }
    }
    const std::string path = program_path("").string() + ":" + getenv("PATH") + ":" + (root_.path() / "bin").string();
    return "export HOME='" + home().string() + "' PATH='" + path + "'\ncd '" + cwd_.string() + "' || exit 126\n" +
           command;
  }

  TemporaryDirectory root_;
  fs::path cwd_;
  std::map<std::string, int> devices_;
  std::vector<std::pair<std::string, std::string>> replacements_;
  std::vector<std::unique_ptr<ServerProcess>> servers_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::map<std::string, std::string> sent_;
  std::vector<std::thread> readers_;
};

// One command of a page's EXAMPLES, what the user has at hand before it,
// and what shows that it did its work.
struct Step {
  using Before = std::function<void(Sandbox&)>;
  using Check = std::function<void(Sandbox&, const ProgramRun&)>;
  using Ready = std::function<bool(Sandbox&, ServerProcess&)>;

  std::string command;  // as the page shows it
  std::string input;    // typed at it
  Before before;
  Check check;
  Ready serves;  // a server in the foreground: running once this holds
  // Runs only as root, under the system's service manager: compared as
  // shown, not run (.ci/service-check runs the installed service so).
  bool as_root = false;
};

void succeeded(Sandbox&, const ProgramRun& run) { EXPECT_EQ(run.status, 0) << run.err; }

Step runs(std::string command, Step::Check check = succeeded, Step::Before before = {}) {
  return Step{std::move(command), {}, std::move(before), std::move(check), {}, false};
}

Step serves(std::string command, Step::Ready ready) {
  return Step{std::move(command), {}, {}, {}, std::move(ready), false};
}

Step as_root(std::string command) { return Step{std::move(command), {}, {}, {}, {}, true}; }

struct Page {
  std::string name;
  std::function<void(Sandbox&)> setup;
  std::vector<Step> steps;
};

bool awaiting_command(Sandbox&, ServerProcess& server) {
  return server.screen().find("Awaiting Command") != std::string::npos;
}

std::function<bool(Sandbox&, ServerProcess&)> logged_start(const std::string& log) {
  return [log](Sandbox& sandbox, ServerProcess&) {
    return contents(sandbox.home() / log).find(" start store ") != std::string::npos;
  };
}

std::function<bool(Sandbox&, ServerProcess&)> link_published(const std::string& store) {
  return [store](Sandbox& sandbox, ServerProcess&) {
    return fs::is_symlink(sandbox.home() / store / "COM1") && fs::exists(sandbox.home() / store / ".COM1.owner");
  };
}

// The Model 100 saves a file into a store a server runs on.
void model100_saves(Sandbox& sandbox, const std::string& store, const std::string& name, const std::string& bytes) {
  write_file(sandbox.home() / "from-the-model100", bytes);
  const ProgramRun run = m100(sandbox.home() / store, {"save", (sandbox.home() / "from-the-model100").string(), name});
  ASSERT_EQ(run.status, 0) << run.err;
}

std::function<void(Sandbox&, const ProgramRun&)> prints(const std::string& out) {
  return [out](Sandbox&, const ProgramRun& run) {
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, out);
  };
}

// A check of a step that needs a real mount: nothing where the machine
// cannot mount (no /dev/fuse); the mount tests say so.
Step::Check when_fuse(Step::Check check) {
  return [check](Sandbox& sandbox, const ProgramRun& run) {
    if (fuse_unavailable().empty()) check(sandbox, run);
  };
}

const std::string NOTES = "Notes of the Model 100\r\n";
const std::string LETTER = "Dear reader,\r\n";

// The client program sent to a Model 100 over the adapter, once Enter is
// pressed: its lines with CR, and a Ctrl-Z.
Step bootstrap_step() {
  Step step = runs(
      "crate-store bootstrap --line /dev/ttyUSB0 --speed 19200 --line-delay 50 client.ba",
      [](Sandbox& sandbox, const ProgramRun& run) {
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(sandbox.sent_on("/dev/ttyUSB0"), "10 PRINT \"CLIENT\"\r20 END\r\x1a");
      },
      [](Sandbox& sandbox) { write_file(sandbox.cwd() / "client.ba", "10 PRINT \"CLIENT\"\n20 END\n"); });
  step.input = "\n";
  return step;
}

std::vector<Page> pages() {
  std::string sheet(SHEET_HEADER_SIZE, '\0');
  sheet += static_cast<char>(END_OF_SHEET);
  const auto init_store = [](Sandbox& sandbox, const std::string& store) {
    const ProgramRun run = run_program(program_path("crate-store"), {"--store", store, "init"}, sandbox.home());
    ASSERT_EQ(run.status, 0) << run.err;
  };
  return {
      {"crate3-com1.1",
       [init_store](Sandbox& sandbox) {
         init_store(sandbox, "m100store");
         sandbox.stand_in_for("/dev/ttyUSB0");
         sandbox.stand_in_for("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0");
       },
       {
           runs("cd ~/m100store && printf '9 direct cable\\r\\n*\\r\\n' > CTRL.MDM",
                [](Sandbox& sandbox, const ProgramRun& run) {
                  EXPECT_EQ(run.status, 0) << run.err;
                  EXPECT_EQ(read_file(sandbox.home() / "m100store" / "CTRL.MDM"), "9 direct cable\r\n*\r\n");
                }),
           serves("cd ~/m100store && ln -s /dev/ttyUSB0 COM1 && crate3-com1", awaiting_command),
           serves("crate3-com1 --store ~/m100store \\\n"
                  "    --line /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0 \\\n"
                  "    --trace ~/packets.txt > ~/requests.log",
                  logged_start("requests.log")),
           as_root("sudo mkdir -p /var/lib/crate/m100"),
           as_root("sudo ln -s /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3D4-if00-port0 "
                   "/var/lib/crate/m100/COM1"),
           as_root("sudo systemctl enable --now crate3-com1@m100"),
       }},
      {"crate3-com2.1", {}, {}},  // the same page
      {"crate1.1",
       [](Sandbox& sandbox) { sandbox.stand_in_for("/dev/ttyUSB0"); },
       {
           runs("mkdir ~/m100store && cd ~/m100store"),
           runs("crate-store init"),
           serves("crate1", link_published("m100store")),
           serves("crate1 --store ~/m100store --line /dev/ttyUSB0 > ~/crate1.log", logged_start("crate1.log")),
       }},
      {"crate-store.1",
       [](Sandbox& sandbox) { sandbox.stand_in_for("/dev/ttyUSB0"); },
       {
           runs("crate-store --store ~/m100 init",
                [](Sandbox& sandbox, const ProgramRun& run) {
                  EXPECT_EQ(run.status, 0) << run.err;
                  EXPECT_TRUE(fs::exists(sandbox.home() / "m100" / "DIRY0.DSK"));
                }),
           serves("cd ~/m100 && crate3-com1", link_published("m100")),
           runs(
               "crate-store --store ~/m100 put letter.txt",
               [](Sandbox& sandbox, const ProgramRun& run) {
                 EXPECT_EQ(run.status, 0) << run.err;
                 EXPECT_EQ(m100(sandbox.home() / "m100", {"load", "LETTER.DO", "-"}).out, LETTER);
               },
               [](Sandbox& sandbox) { write_file(sandbox.cwd() / "letter.txt", LETTER); }),
           runs(
               "crate-store --store ~/m100 get NOTES.DO notes.txt",
               [](Sandbox& sandbox, const ProgramRun& run) {
                 EXPECT_EQ(run.status, 0) << run.err;
                 EXPECT_EQ(contents(sandbox.cwd() / "notes.txt"), NOTES);
               },
               [](Sandbox& sandbox) { model100_saves(sandbox, "m100", "NOTES.DO", NOTES); }),
           runs("crate-store --store ~/m100 get NOTES.DO - | less", prints(NOTES)),
           runs("crate-store mkdir WORK.SD"),
           runs("crate-store put plan.txt WORK.SD/PLAN.DO", succeeded,
                [](Sandbox& sandbox) { write_file(sandbox.cwd() / "plan.txt", "the plan"); }),
           runs("crate-store ls WORK.SD", prints("PLAN.DO         8\n")),
           runs(
               "crate-store export BUDGET.CA budget.vc",
               [](Sandbox& sandbox, const ProgramRun& run) {
                 EXPECT_EQ(run.status, 0) << run.err;
                 EXPECT_FALSE(contents(sandbox.cwd() / "budget.vc").empty());
               },
               [sheet](Sandbox& sandbox) { model100_saves(sandbox, "m100", "BUDGET.CA", sheet); }),
           bootstrap_step(),
           runs("crate-store check || crate-store repair"),
           runs("mkdir -p ~/m100folder && crate-store --store ~/m100 mount ~/m100folder", when_fuse(succeeded)),
           runs("cp report.txt ~/m100folder/REPORT.DO", when_fuse([](Sandbox& sandbox, const ProgramRun& run) {
                  EXPECT_EQ(run.status, 0) << run.err;
                  EXPECT_EQ(m100(sandbox.home() / "m100", {"load", "REPORT.DO", "-"}).out, "the report");
                }),
                [](Sandbox& sandbox) { write_file(sandbox.cwd() / "report.txt", "the report"); }),
           runs("rsync -a ~/m100folder/ ~/m100backup/", when_fuse([](Sandbox& sandbox, const ProgramRun& run) {
                  EXPECT_EQ(run.status, 0) << run.err;
                  EXPECT_EQ(contents(sandbox.home() / "m100backup" / "NOTES.DO"), NOTES);
                  EXPECT_EQ(contents(sandbox.home() / "m100backup" / "WORK.SD" / "PLAN.DO"), "the plan");
                })),
           runs("crate-store umount ~/m100folder",
                [](Sandbox& sandbox, const ProgramRun& run) {
                  if (fuse_unavailable().empty()) {
                    EXPECT_EQ(run.status, 0) << run.err;
                  }
                  // Never left behind, where the sandbox's removal would reach into the store.
                  if (is_mount_point(sandbox.home() / "m100folder")) {
                    (void)shell("/", "fusermount3 -u -z '" + (sandbox.home() / "m100folder").string() + "'");
                  }
                }),
       }},
      {"m100.1",
       [init_store](Sandbox& sandbox) {
         init_store(sandbox, "m100store");
         for (const std::string file : {"notes.txt", "a.txt", "b.txt", "c.txt", "big.txt"}) {
           write_file(sandbox.home() / "m100store" / file, file == "notes.txt" ? NOTES : file);
         }
       },
       {
           runs("cd ~/m100store            # where crate3-com1 runs"),
           runs("m100 save notes.txt       # stored as NOTES.DO"),
           runs("m100 dir", prints("NOTES.DO\n")),
           runs("m100 load NOTES.DO - | less", prints(NOTES)),
           runs("m100 cd WORK.SD && m100 save a.txt b.txt c.txt"),
           runs("m100 --max 24576 save big.txt   # against crate1"),
           runs("m100 --trace packets.txt dir",
                [](Sandbox& sandbox, const ProgramRun& run) {
                  EXPECT_EQ(run.status, 0) << run.err;
                  EXPECT_EQ(run.out, "A.DO\nB.DO\nC.DO\nBIG.DO\n");
                  EXPECT_NE(contents(sandbox.cwd() / "packets.txt").find(" sent G seq 0 "), std::string::npos);
                }),
       }},
  };
}

TEST(ManualPages, EveryPageRendersWithoutAWarning) {
  if (!man_available()) GTEST_SKIP() << "man is not installed";
  for (const Page& page : pages()) {
    SCOPED_TRACE(page.name);
    const ProgramRun rendered = render(page.name);
    EXPECT_EQ(rendered.status, 0);
    EXPECT_EQ(rendered.err, "");
    EXPECT_NE(rendered.out.find("NAME"), std::string::npos) << rendered.out;
  }
  // The pages tested here are every page there is.
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(source_path("man"))) count += entry.path().extension() == ".1";
  EXPECT_EQ(count, pages().size());
}

// The commands as rendered are the ones below, in order, and each runs as
// shown and does what its page says.
TEST(ManualPages, EveryExampleRunsAsShown) {
  if (!man_available()) GTEST_SKIP() << "man is not installed";
  for (Page& page : pages()) {
    SCOPED_TRACE(page.name);
    const std::vector<std::string> shown = example_commands(render(page.name).out);
    std::vector<std::string> expected;
    for (const Step& step : page.steps) expected.push_back(step.command);
    if (page.name == "crate3-com2.1") expected = example_commands(render("crate3-com1.1").out);
    ASSERT_EQ(shown, expected);
    if (page.steps.empty()) continue;
    Sandbox sandbox;
    if (page.setup) page.setup(sandbox);
    std::unique_ptr<ServerProcess> server;
    if (page.name == "m100.1") {
      // m100 talks to a server: crate3-com1 runs in the store already.
      server = std::make_unique<ServerProcess>("crate3-com1", sandbox.home() / "m100store");
      ASSERT_TRUE(server->wait_for_link()) << server->screen();
    }
    for (Step& step : page.steps) {
      SCOPED_TRACE(step.command);
      if (step.as_root) continue;
      if (step.before) step.before(sandbox);
      if (step.serves) {
        EXPECT_TRUE(sandbox.serve(step.command, [&](ServerProcess& s) { return step.serves(sandbox, s); }))
            << sandbox.screen_of_last_server();
      } else {
        const ProgramRun run = sandbox.run(step.command, step.input);
        if (step.check) step.check(sandbox, run);
      }
    }
  }
}

}  // namespace
}  // namespace crate::e2e
