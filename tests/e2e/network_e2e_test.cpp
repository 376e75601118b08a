// The servers' --listen over loopback: every request, raw and telnet, with
// files of every byte value; a Wi-Fi modem of the test's own (telnet at
// connect, 0xFF doubled, CR NUL, binary refused) between m100 and the server;
// Debian's telnet client and C-Kermit's `set host` as clients; 32 clients at
// once; a connection dropped in mid-save; a refused address, one over the
// limit, an idle one, peers that send garbage or nothing; the screen of a
// server on a terminal; and socket activation as systemd does it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "e2e/harness_posix.h"
#include "fakes/scripted_port.h"

namespace crate::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t SGA = 3, ECHO_OPTION = 1;
// What a peer beyond --max-connections is told.
constexpr std::string_view BUSY = "CRATE: busy, all its connections are in use; try again later\r\n";

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds limit = 10s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (condition()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return condition();
}

fs::path installed(const char* name) {
  for (const char* directory : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
    const fs::path candidate = fs::path(directory) / name;
    if (fs::exists(candidate)) return candidate;
  }
  return {};
}

// A port of loopback that nobody listens on now.
std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// A plain TCP client of the test's own.
class Peer {
 public:
  explicit Peer(std::uint16_t port, const char* host = "127.0.0.1")
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    ::inet_pton(AF_INET, host, &address.sin_addr);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Peer() { close(); }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool connected() const { return connected_; }
  int fd() const { return fd_; }
  void send(std::string_view bytes) const { (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void send(const std::vector<std::uint8_t>& bytes) const {
    (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  }
  // What comes until the server closes the connection, or the limit passes;
  // closed() tells which.
  std::string receive_until_closed(std::chrono::milliseconds limit = 10s) {
    std::string seen;
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        closed_ = true;
        break;
      }
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen;
  }
  bool closed() const { return closed_; }
  // Reads until what came holds `bytes` after what an earlier wait took, and
  // takes up to there; false when the limit passes first.
  bool wait_for(std::string_view bytes, std::chrono::milliseconds limit = 10s) {
    for (auto end = std::chrono::steady_clock::now() + limit;;) {
      const std::size_t found = seen_.find(bytes, taken_);
      if (found != std::string::npos) {
        taken_ = found + bytes.size();
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char buffer[512];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      seen_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  // An acknowledgement of that number ('Y', its number's character before it).
  bool wait_for_ack(int sequence) { return wait_for(std::string{static_cast<char>(' ' + sequence), 'Y'}); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
  std::string seen_;       // what wait_for read
  std::size_t taken_ = 0;  // how far the waits took it
};

// Every byte value, in a few orders.
std::string every_byte() {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>((b * (2 * round + 1) + round) & 0xFF);
  }
  return bytes;
}

class Network : public ::testing::Test {
 protected:
  void SetUp() override { put_line_config(store()); }
  const fs::path& store() const { return directory.path(); }
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  // A headless server listening at the port, started and ready.
  std::unique_ptr<HeadlessProcess> start_server(std::vector<std::string> more = {},
                                                const std::string& program = "crate3-com1") {
    std::vector<std::string> arguments{"--listen", std::to_string(port)};
    arguments.insert(arguments.end(), more.begin(), more.end());
    auto server = std::make_unique<HeadlessProcess>(program, store(), logs.path(), arguments);
    EXPECT_TRUE(server->wait_for_output(" listen ")) << server->err();
    return server;
  }
  ProgramRun client(std::vector<std::string> arguments, const std::vector<std::string>& connection = {}) {
    std::vector<std::string> words{"--connect", address()};
    words.insert(words.end(), connection.begin(), connection.end());
    words.insert(words.end(), arguments.begin(), arguments.end());
    return m100(store(), words);
  }
  // A file of the test's, outside the store.
  fs::path host_file(const std::string& name) const { return work.path() / name; }

  TemporaryDirectory directory;
  TemporaryDirectory logs;
  TemporaryDirectory work;
  std::uint16_t port = free_port();
};

// The listening line is the run's start: a SIGTERM ends it with the exit
// line; a server that could not listen logs neither.
TEST_F(Network, TheExitLineFollowsTheListenLineOnly) {
  auto server = start_server();
  EXPECT_EQ(server->stop(), 128 + SIGTERM);
  const std::string out = server->out();
  EXPECT_NE(out.find(" COM1 listen 127.0.0.1:"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(" COM1 exit on a signal\n")) << out;

  const int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in bound{};
  bound.sin_family = AF_INET;
  bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bound.sin_port = htons(port);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  TemporaryDirectory other_logs;
  HeadlessProcess refused("crate3-com1", store(), other_logs.path(), {"--listen", std::to_string(port)});
  EXPECT_EQ(refused.wait_exit(), 1);
  EXPECT_EQ(refused.out(), "");
  EXPECT_NE(refused.err().find("in use"), std::string::npos) << refused.err();
  ::close(taken);
}

// Every request goes over a connection, raw and with telnet, with a file of
// every byte value byte-identical; each m100 run is a connection of its own,
// so --cd selects the sub-directory in the same one.
TEST_F(Network, EveryRequestRawAndTelnet) {
  auto server = start_server();
  for (const bool telnet : {false, true}) {
    SCOPED_TRACE(telnet ? "telnet" : "raw");
    const std::vector<std::string> how = telnet ? std::vector<std::string>{"--telnet"} : std::vector<std::string>{};
    const std::string bytes = every_byte();
    write_file(host_file("all.bin"), bytes);
    write_file(host_file("note.txt"), "a note\r\n");
    ASSERT_EQ(client({"save", host_file("all.bin").string(), "ALL.CO"}, how).status, 0);
    EXPECT_EQ(client({"save", host_file("note.txt").string(), "NOTE.DO"}, how).status, 0);
    const ProgramRun load = client({"load", "ALL.CO", host_file("back.bin").string()}, how);
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_TRUE(read_file(host_file("back.bin")) == bytes);
    EXPECT_EQ(client({"dir"}, how).out, "ALL.CO\nNOTE.DO\n");
    EXPECT_EQ(client({"size", "ALL.CO"}, how).out, std::to_string(bytes.size()) + "\n");
    std::vector<std::string> in_work = how;
    in_work.insert(in_work.end(), {"--cd", "WORK.SD"});
    EXPECT_EQ(client({"save", host_file("note.txt").string(), "SUB.DO"}, in_work).status, 0);
    EXPECT_EQ(client({"dir"}, in_work).out, "SUB.DO\n");
    EXPECT_EQ(client({"kill", "SUB.DO"}, in_work).status, 0);
    EXPECT_EQ(client({"kill", "WORK.SD"}, how).status, 0);
    EXPECT_EQ(client({"kill", "ALL.CO"}, how).status, 0);
    EXPECT_EQ(client({"kill", "NOTE.DO"}, how).status, 0);
    EXPECT_EQ(client({"kill", "NONE.DO"}, how).err, "m100: PC: File Not Found Error\n");
    EXPECT_EQ(client({"dir"}, how).out, "");
  }
  const std::string out = server->out();
  EXPECT_NE(out.find("#1@127.0.0.1:"), std::string::npos) << out;
  EXPECT_NE(out.find(" save ALL.CO 768 ok"), std::string::npos) << out;
  EXPECT_NE(out.find(" closed (by the peer)"), std::string::npos) << out;
  EXPECT_EQ(run_program(program_path("crate-store"), {"check"}, store()).status, 0);
}

// A Wi-Fi modem of the test's own between m100 (on a pseudo-terminal, as a
// Model 100 on the modem's serial port) and the server: it opens with telnet
// negotiation, refuses binary (so the server must send CR NUL), sends each
// CR it relays as CR NUL, doubles 0xFF, and takes the server's telnet off
// with a parser of its own.
class WifiModem {
 public:
  WifiModem(const fs::path& link, std::uint16_t port) : peer_(port) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 || !peer_.connected()) return;
    termios mode{};
    ::tcgetattr(master_, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(master_, TCSANOW, &mode);
    // The far end stays open here too, so that m100's closing is no hang-up.
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ::tcgetattr(slave_, &mode);
    ::cfmakeraw(&mode);
    ::tcsetattr(slave_, TCSANOW, &mode);
    fs::create_symlink(::ptsname(master_), link);
    peer_.send(std::vector<std::uint8_t>{IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, ECHO_OPTION});
    relay_ = std::thread([this] { run(); });
    started_ = true;
  }
  ~WifiModem() {
    stop_ = true;
    if (relay_.joinable()) relay_.join();
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  WifiModem(const WifiModem&) = delete;
  WifiModem& operator=(const WifiModem&) = delete;
  bool started() const { return started_; }
  int nuls_after_cr() const { return nuls_after_cr_.load(); }
  int answers() const { return answers_.load(); }

 private:
  void run() {
    while (!stop_) {
      pollfd p[2] = {{master_, POLLIN, 0}, {peer_.fd(), POLLIN, 0}};
      if (::poll(p, 2, 20) <= 0) continue;
      std::uint8_t buffer[512];
      if ((p[0].revents & POLLIN) != 0) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        std::vector<std::uint8_t> out;
        for (ssize_t i = 0; i < n; ++i) {
          out.push_back(buffer[i]);
          if (buffer[i] == IAC) out.push_back(IAC);
          if (buffer[i] == '\r') out.push_back(0);
        }
        peer_.send(out);
      }
      if ((p[1].revents & POLLIN) != 0) {
        const ssize_t n = ::recv(peer_.fd(), buffer, sizeof buffer, 0);
        if (n <= 0) return;
        std::vector<std::uint8_t> data;
        for (ssize_t i = 0; i < n; ++i) take(buffer[i], data);
        if (!data.empty()) (void)!::write(master_, data.data(), data.size());
      }
    }
  }
  // The server's bytes through the modem's telnet: data, commands taken off,
  // DO and WILL answered (only SGA agreed), CR NUL back to CR.
  void take(std::uint8_t byte, std::vector<std::uint8_t>& data) {
    switch (state_) {
      case State::DATA:
        if (byte == IAC) {
          state_ = State::COMMAND;
        } else if (after_cr_ && byte == 0) {
          ++nuls_after_cr_;
        } else {
          data.push_back(byte);
        }
        after_cr_ = byte == '\r';
        return;
      case State::COMMAND:
        if (byte == IAC) {
          data.push_back(IAC);
          state_ = State::DATA;
        } else if (byte >= WILL && byte <= DONT) {
          verb_ = byte;
          state_ = State::OPTION;
        } else {
          state_ = byte == SB ? State::SUB : State::DATA;
        }
        return;
      case State::OPTION: {
        const bool agreed = byte == SGA;
        if (verb_ == DO) peer_.send(std::vector<std::uint8_t>{IAC, agreed ? WILL : WONT, byte});
        if (verb_ == WILL) peer_.send(std::vector<std::uint8_t>{IAC, agreed ? DO : DONT, byte});
        ++answers_;
        state_ = State::DATA;
        return;
      }
      case State::SUB:
        if (byte == IAC) state_ = State::SUB_IAC;
        return;
      case State::SUB_IAC: state_ = byte == SE ? State::DATA : State::SUB; return;
    }
  }

  enum class State { DATA, COMMAND, OPTION, SUB, SUB_IAC };
  Peer peer_;
  int master_ = -1;
  int slave_ = -1;
  State state_ = State::DATA;
  std::uint8_t verb_ = 0;
  bool after_cr_ = false;
  std::atomic<int> nuls_after_cr_{0};
  std::atomic<int> answers_{0};
  std::atomic<bool> stop_{false};
  bool started_ = false;
  std::thread relay_;
};

TEST_F(Network, AWifiModemThatSpeaksTelnetCarriesEveryRequest) {
  auto server = start_server();
  WifiModem modem(store() / "MODEM", port);
  ASSERT_TRUE(modem.started());
  const std::string bytes = every_byte();
  write_file(host_file("all.bin"), bytes);
  const auto over_modem = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--line", "MODEM"});
    return m100(store(), arguments);
  };
  ASSERT_EQ(over_modem({"save", host_file("all.bin").string(), "ALL.CO"}).status, 0);
  EXPECT_EQ(over_modem({"load", "ALL.CO", host_file("back.bin").string()}).status, 0);
  EXPECT_TRUE(read_file(host_file("back.bin")) == bytes);
  EXPECT_EQ(over_modem({"cd", "WORK.SD"}).status, 0);  // the modem keeps the connection: it lasts
  EXPECT_EQ(over_modem({"dir"}).out, "");
  EXPECT_EQ(over_modem({"cd"}).status, 0);
  EXPECT_EQ(over_modem({"dir"}).out, "ALL.CO\nWORK.SD\n");
  EXPECT_EQ(over_modem({"size", "ALL.CO"}).out, std::to_string(bytes.size()) + "\n");
  EXPECT_EQ(over_modem({"kill", "ALL.CO"}).status, 0);
  EXPECT_GT(modem.nuls_after_cr(), 0) << "binary refused: the server sends CR NUL";
  EXPECT_GT(modem.answers(), 0) << "the server negotiated";
}

// Debian's telnet client, with a packet on its standard input: the server
// answers through the client's negotiation.
TEST_F(Network, DebiansTelnetClientGetsTheAnswer) {
  const fs::path telnet = installed("telnet");
  if (telnet.empty()) GTEST_SKIP() << "telnet is not installed (Debian: apt-get install telnet)";
  auto server = start_server();
  const std::vector<std::uint8_t> request = fakes::kermit_frame('G', 0, "Q");  // answered "PC: Bad Subcmd"
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::execl(telnet.c_str(), telnet.c_str(), "127.0.0.1", std::to_string(port).c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ASSERT_EQ(::write(in[1], request.data(), request.size()), static_cast<ssize_t>(request.size()));
  std::string seen;
  EXPECT_TRUE(wait_for([&] {
    pollfd p{out[0], POLLIN, 0};
    char buffer[512];
    while (::poll(&p, 1, 0) > 0) {
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<std::size_t>(n));
    }
    return seen.find("PC: Bad Subcmd") != std::string::npos;
  })) << seen;
  ::close(in[1]);
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ::close(out[0]);
  EXPECT_TRUE(wait_for([&] { return server->out().find(" unknown GQ - PC: Bad Subcmd") != std::string::npos; }))
      << server->out();
}

// C-Kermit as the client over TCP (set host, raw): it sends a file with the
// file header as its as-name and gets it back.
TEST_F(Network, CKermitSetHostSendsAndGets) {
  const fs::path kermit = installed("kermit");
  if (kermit.empty()) GTEST_SKIP() << "C-Kermit is not installed (Debian: apt-get install ckermit)";
  auto server = start_server({"--telnet", "off"});
  const std::string bytes = every_byte().substr(0, 0x0603);
  write_file(host_file("out.bin"), bytes);
  std::string header = "C";
  for (const int shift : {12, 8, 4, 0}) header += static_cast<char>(' ' + ((bytes.size() >> shift) & 15));
  header += "ALL.CO   ";
  std::string word = "{";
  for (const char c : header) word += (c == '#' || c == ';' || c == '\\') ? std::string("\\") + c : std::string(1, c);
  word += "}";
  const std::string script = "set host /nowait 127.0.0.1 " + std::to_string(port) +
                             " /raw-socket\n"
                             "set block-check 3\nset transfer mode manual\nset file type binary\n"
                             "set file names literal\nset file collision overwrite\nset receive timeout 2\n"
                             "set send timeout 2\nset retry-limit 5\nset transfer display none\nset quiet on\n"
                             "send " +
                             host_file("out.bin").string() + " " + word +
                             "\nget /as-name:" + host_file("in.bin").string() + " ALL.CO\nexit\n";
  write_file(host_file("run.ksc"), script);
  const ProgramRun run =
      run_program("/usr/bin/timeout",
                  {"30", kermit.string(), "-Y", "-B", "-C", "take " + host_file("run.ksc").string()}, work.path());
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(read_file(host_file("in.bin")) == bytes);
  EXPECT_EQ(client({"dir"}).out, "ALL.CO\n");
}

// 32 clients at once, each saving, loading and killing in its sub-directory
// (16 sub-directories of two clients each: a directory holds 19 entries),
// many times over: nothing acknowledged is lost, and the store checks whole.
TEST_F(Network, ThirtyTwoClientsAtOnceLoseNothing) {
  constexpr int CLIENTS = 32;
  constexpr int ROUNDS = 3;
  auto server = start_server({"--max-connections", "40"});
  std::vector<std::thread> clients;
  std::mutex mutex;
  std::vector<std::string> failures;
  for (int c = 0; c < CLIENTS; ++c) {
    clients.emplace_back([&, c] {
      const std::string sub = "D" + std::to_string(10 + c / 2) + ".SD";
      const std::vector<std::string> in_sub{"--cd", sub};
      const auto fail = [&](const std::string& what) {
        const std::lock_guard<std::mutex> lock(mutex);
        failures.push_back("client " + std::to_string(c) + ": " + what);
      };
      for (int round = 0; round < ROUNDS; ++round) {
        const std::string name = "C" + std::to_string(c) + "R" + std::to_string(round) + ".DO";
        const std::string text(1000 + 97 * c + round, static_cast<char>('A' + c % 26));
        const fs::path file = host_file(name);
        write_file(file, text);
        const ProgramRun save = client({"save", file.string(), name}, in_sub);
        if (save.status != 0) fail("save " + name + ": " + save.err);
        const ProgramRun load = client({"load", name, "-"}, in_sub);
        if (load.status != 0 || load.out != text) fail("load " + name + ": " + load.err);
        if (round == 1 && client({"kill", name}, in_sub).status != 0) fail("kill " + name);
      }
    });
  }
  for (std::thread& t : clients) t.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();
  // What was acknowledged is there: rounds 0 and 2 of every client.
  for (int c = 0; c < CLIENTS; ++c) {
    const ProgramRun listing = client({"dir"}, {"--cd", "D" + std::to_string(10 + c / 2) + ".SD"});
    for (const int round : {0, 2}) {
      const std::string name = "C" + std::to_string(c) + "R" + std::to_string(round) + ".DO";
      EXPECT_NE(listing.out.find(name), std::string::npos) << name << " missing from " << listing.out;
    }
    EXPECT_EQ(listing.out.find("C" + std::to_string(c) + "R1.DO"), std::string::npos);
  }
  const ProgramRun check = run_program(program_path("crate-store"), {"check"}, store());
  EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// A connection dropped in the middle of a save: the store is as it was, and
// the server goes on serving the others.
TEST_F(Network, AConnectionDroppedInMidSaveStoresNothing) {
  auto server = start_server({"--trace", "trace.txt"});
  write_file(host_file("big.txt"), std::string(29000, 'x'));
  const std::string directory_before = read_file(store() / "DIRY0.DSK");
  // A client of the test's own, which stops after its first data packet.
  Peer peer(port);
  ASSERT_TRUE(peer.connected());
  peer.send(fakes::kermit_frame('S', 0, "~* @-#Y3"));
  EXPECT_TRUE(wait_for([&] { return read_file(store() / "trace.txt").find("sent Y seq 0") != std::string::npos; }));
  peer.send(fakes::kermit_frame('F', 1, "D   \"BIG.DO   "));
  EXPECT_TRUE(wait_for([&] { return read_file(store() / "trace.txt").find("sent Y seq 1") != std::string::npos; }));
  peer.send(fakes::kermit_frame('D', 2, "xxxxxxxx"));
  EXPECT_TRUE(wait_for([&] { return read_file(store() / "trace.txt").find("sent Y seq 2") != std::string::npos; }));
  peer.close();  // with an acknowledgement unread: a reset
  EXPECT_TRUE(wait_for([&] {
    return server->out().find("#1@127.0.0.1:") != std::string::npos &&
           server->out().find(" closed (") != std::string::npos;
  })) << server->out();
  EXPECT_NE(server->out().find(" save BIG.DO - given up"), std::string::npos) << server->out();
  EXPECT_EQ(read_file(store() / "DIRY0.DSK"), directory_before);
  for (const auto& entry : fs::directory_iterator(store())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("FILE")) << entry.path();
  }
  EXPECT_EQ(client({"dir"}).status, 0);
}

// Each connection keeps a sub-directory of its own selected; another one
// removes it (and makes another in its slot) in between. The first
// connection's save there then fails with a Directory Read Error and writes
// nothing, and it is back in the main directory; the log says why, and the
// store checks sound.
TEST_F(Network, ASaveInASubDirectoryThatAnotherConnectionRemovedFailsAndWritesNothing) {
  auto server = start_server();
  ASSERT_EQ(client({"--cd", "SUB.SD", "dir"}).status, 0);
  Peer peer(port);
  ASSERT_TRUE(peer.connected());
  peer.send(fakes::kermit_frame('G', 0, "TSUB.SD"));
  ASSERT_TRUE(peer.wait_for_ack(0));
  ASSERT_EQ(client({"kill", "SUB.SD"}).status, 0);
  ASSERT_EQ(client({"--cd", "NEW.SD", "dir"}).status, 0);  // into the slot SUB.SD had
  const std::string directory_before = read_file(store() / "DIRY0.DSK");
  const auto save = [&](std::string_view name) {
    peer.send(fakes::kermit_frame('S', 0, "~! @-#&"));
    EXPECT_TRUE(peer.wait_for_ack(0));
    peer.send(fakes::kermit_frame('F', 1, "D   \"" + std::string(name)));
    EXPECT_TRUE(peer.wait_for_ack(1));
    peer.send(fakes::kermit_frame('D', 2, "ab"));
    EXPECT_TRUE(peer.wait_for_ack(2));
    peer.send(fakes::kermit_frame('Z', 3));
  };
  save("X.DO");
  EXPECT_TRUE(peer.wait_for("PC: Directory Read Error"));
  EXPECT_EQ(read_file(store() / "DIRY0.DSK"), directory_before);
  EXPECT_EQ(client({"--cd", "NEW.SD", "dir"}).out, "") << "NEW.SD holds nothing of SUB.SD's";
  EXPECT_TRUE(wait_for([&] {
    return server->out().find(
               "save X.DO - PC: Directory Read Error (the selected sub-directory 'SUB.SD' is gone: "
               "slot 0 of the main directory now holds 'NEW.SD' (another program removed it); back "
               "to the main directory)") != std::string::npos;
  })) << server->out();
  // Back in the main directory: the next save is stored there.
  save("Y.DO");
  EXPECT_TRUE(peer.wait_for_ack(3));
  EXPECT_EQ(client({"dir"}).out, "NEW.SD\nY.DO\n");
  const ProgramRun check = run_program(program_path("crate-store"), {"check"}, store());
  EXPECT_EQ(check.status, 0) << check.out;
}

// --allow: a peer it does not name is closed at once and logged.
TEST_F(Network, APeerThatIsNotAllowedIsClosedAndLogged) {
  auto server = start_server({"--allow", "10.0.0.0/8", "--allow", "127.0.0.2"});
  Peer refused(port);
  ASSERT_TRUE(refused.connected());
  refused.receive_until_closed();
  EXPECT_TRUE(refused.closed());
  EXPECT_TRUE(wait_for([&] { return server->out().find(" refused (not allowed)") != std::string::npos; }))
      << server->out();
  EXPECT_NE(client({"dir"}).status, 0);
  EXPECT_EQ(server->out().find(" open"), std::string::npos) << server->out();
}

// An IPv6 peer, served and matched by its rule.
TEST_F(Network, AnIpv6PeerIsServed) {
  const int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  const bool ipv6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
  if (probe >= 0) ::close(probe);
  if (!ipv6) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const std::string listen = "[::1]:" + std::to_string(port);
  HeadlessProcess server("crate3-com1", store(), logs.path(), {"--listen", listen, "--allow", "::1/128"});
  ASSERT_TRUE(server.wait_for_output(" listen " + listen)) << server.out() << server.err();
  const ProgramRun listing = m100(store(), {"--connect", listen, "dir"});
  EXPECT_EQ(listing.status, 0) << listing.err;
  EXPECT_TRUE(wait_for([&] { return server.out().find("#1@[::1]:") != std::string::npos; })) << server.out();
}

// One connection over --max-connections is told so in one line and closed;
// once a place is free, the next one is served.
TEST_F(Network, OneOverTheLimitIsToldSoAndClosed) {
  auto server = start_server({"--max-connections", "1"});
  Peer first(port);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(server->wait_for_output("#1@")) << server->out();
  Peer second(port);
  EXPECT_EQ(second.receive_until_closed(), BUSY);
  EXPECT_TRUE(second.closed());
  EXPECT_TRUE(wait_for([&] { return server->out().find(" refused (busy: 1 connections)") != std::string::npos; }));
  first.close();
  ASSERT_TRUE(server->wait_for_output("#1@")) << server->out();
  EXPECT_TRUE(wait_for([&] { return server->out().find(" closed (by the peer)") != std::string::npos; }));
  EXPECT_TRUE(wait_for([&] { return client({"dir"}).status == 0; }));
}

TEST_F(Network, AConnectionThatSendsNothingIsClosedAfterTheIdleTimeout) {
  auto server = start_server({"--idle-timeout", "1"});
  Peer quiet(port);
  ASSERT_TRUE(quiet.connected());
  quiet.receive_until_closed();
  EXPECT_TRUE(quiet.closed());
  EXPECT_TRUE(wait_for([&] { return server->out().find(" closed (idle for 1 s)") != std::string::npos; }))
      << server->out();
}

// Bad input: connections that send garbage (telnet commands of every code,
// lone IACs, runs of 0xFF, sub-negotiations that never end) or nothing,
// while a client saves and loads: it is served all the while.
TEST_F(Network, GarbageAndSilenceLeaveTheOtherConnectionsServed) {
  auto server = start_server({"--max-connections", "12"});
  std::atomic<bool> stop{false};
  std::vector<std::thread> noise;
  for (int n = 0; n < 6; ++n) {
    noise.emplace_back([&, n] {
      Peer peer(port);
      std::string garbage;
      for (int code = 236; code <= 255; ++code) garbage += {static_cast<char>(IAC), static_cast<char>(code), 'x'};
      garbage += std::string(300, static_cast<char>(0xFF));
      garbage += {static_cast<char>(IAC), static_cast<char>(SB), 24};
      garbage += std::string(20000, 'q');
      garbage += {static_cast<char>(IAC)};
      while (!stop) {
        if (n % 3 != 0) peer.send(garbage);  // every third says nothing at all
        std::this_thread::sleep_for(5ms);
      }
    });
  }
  write_file(host_file("note.txt"), "still served\r\n");
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(client({"save", host_file("note.txt").string(), "NOTE.DO"}).status, 0);
    EXPECT_EQ(client({"load", "NOTE.DO", "-"}).out, "still served\r\n");
  }
  stop = true;
  for (std::thread& t : noise) t.join();
  EXPECT_EQ(run_program(program_path("crate-store"), {"check"}, store()).status, 0);
}

// A flood of connections, held open: those beyond the limit are told so and
// closed at once; once they go, a client is served.
TEST_F(Network, AFloodOfConnectionsIsRefusedBeyondTheLimit) {
  auto server = start_server();
  std::vector<std::unique_ptr<Peer>> flood;
  for (int n = 0; n < 60; ++n) flood.push_back(std::make_unique<Peer>(port));
  int told = 0;
  for (auto& peer : flood) {
    const std::string said = peer->receive_until_closed(peer.get() == flood.back().get() ? 2s : 50ms);
    if (said == BUSY) ++told;
  }
  EXPECT_EQ(told, 60 - 8);
  flood.clear();
  EXPECT_TRUE(wait_for([&] { return client({"dir"}).status == 0; }));
  EXPECT_NE(server->out().find(" refused (busy: 8 connections)"), std::string::npos);
}

// crate1 serves connections as crate3-com1 does.
TEST_F(Network, Crate1ServesConnectionsToo) {
  fs::copy_file(program_path("IBMPC.D"), store() / "IBMPC.D");
  auto server = start_server({}, "crate1");
  write_file(host_file("note.txt"), "for crate1\r\n");
  EXPECT_EQ(client({"--max", "24576", "save", host_file("note.txt").string(), "NOTE.DO"}).status, 0);
  EXPECT_EQ(client({"load", "NOTE.DO", "-"}, {"--telnet"}).out, "for crate1\r\n");
}

// On a terminal, the screen lists what the connections did, with their
// numbers, and the utility opens while they are served; its choice 4 ends
// the server and the accepting of connections.
TEST_F(Network, OnATerminalTheScreenShowsTheConnections) {
  ServerProcess server("crate3-com1", store(), {"--listen", std::to_string(port)});
  ASSERT_TRUE(server.wait_for_screen("Awaiting Command")) << server.screen();
  EXPECT_NE(server.screen().find("Line COM1: TCP 127.0.0.1:" + std::to_string(port)), std::string::npos);
  EXPECT_TRUE(wait_for([&] { return client({"dir"}).status == 0; }));
  EXPECT_TRUE(server.wait_for_screen("#1@127.0.0.1:")) << server.screen();
  EXPECT_TRUE(server.wait_for_screen(" dir - ")) << server.screen();
  server.type("+");
  ASSERT_TRUE(server.wait_for_screen("File Transfer Utility")) << server.screen();
  write_file(host_file("note.txt"), "while the utility is open\r\n");
  EXPECT_EQ(client({"save", host_file("note.txt").string(), "NOTE.DO"}).status, 0);
  server.type("4");
  EXPECT_EQ(server.wait_exit(), 0);
  EXPECT_TRUE(wait_for([&] {
    Peer late(port);
    return !late.connected();
  })) << "nobody accepts any more";
}

// Socket activation as systemd does it (systemd-socket-activate passes the
// listening socket): the server takes it instead of listening itself.
TEST_F(Network, TheServerTakesTheSocketOfTheServiceManager) {
#ifndef CRATE_HAVE_LIBSYSTEMD
  GTEST_SKIP() << "built without libsystemd: no socket activation";
#endif
  const fs::path activate = installed("systemd-socket-activate");
  if (activate.empty()) GTEST_SKIP() << "systemd-socket-activate is not installed (Debian: apt-get install systemd)";
  HeadlessProcess server(activate.string(), store(), logs.path(),
                         {"--listen=" + address(), program_path("crate3-com1").string(), "--listen", "1"});
  EXPECT_TRUE(wait_for([&] { return client({"dir"}).status == 0; })) << server.out() << server.err();
  EXPECT_NE(server.out().find("listen " + address() + " (from the service manager)"), std::string::npos)
      << server.out() << server.err();
}

}  // namespace
}  // namespace crate::e2e
