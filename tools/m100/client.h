// The Model 100's side of every exchange with the server: the requests it
// sends (list, load, save, kill, size, select) and its half of both transfers.
//
// With block check 1 it speaks the same packets as the Model 100's own
// client: its Send-Init parameters, the 14-character file header, control
// and eighth-bit quoting. With block check 2 or 3 (3 by default) it speaks
// as a full Kermit: its Send-Init reaches CAPAS, asks for that check and
// announces attribute packets, a load or listing starts with an Init-Info,
// the file header goes prefixed as data, and a transfer ends with a break.
// Each transfer's own Send-Init exchange decides: a server whose Send-Init
// (or answer to ours) has seven fields is spoken to as the Model 100 does,
// with check 1, and the agreed check is used exactly when both Send-Inits
// name it. A full server names the file it sends plainly, tells its exact
// length in an attribute packet, and sends the listing as text for the
// screen; m100 takes the names from it.
// On silence a packet is sent again (a request, a data packet) or the
// expected packet is asked for with a negative acknowledgement, up to a
// number of tries; a negative acknowledgement from the server sends the
// packet again at once (one for the packet after it acknowledges it), and
// after a data packet that had to be sent again the ones after it go
// shorter (DataFill). Every failure leaves a message in error().
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "link/packet.h"
#include "link/parameters.h"
#include "link/serial_port.h"

namespace crate::m100 {

inline constexpr int DEFAULT_TRIES = 10;
inline constexpr std::size_t MAX_NAME_LENGTH = 9;
inline constexpr std::size_t MAX_FILE_SIZE = 0xFFFF;  // the size field's limit
inline constexpr int VERIFY_ROUNDS = 3;

// The client's Send-Init: packets up to 94, time-out 1, no padding, CR, '#', '&'.
inline constexpr SendInit CLIENT_SEND_INIT{'~', '!', ' ', '@', '-', '#', '&'};

// Told how far a transfer has come: bytes moved and bytes in all.
using ProgressFunction = std::function<void(std::size_t done, std::size_t total)>;

class Client {
 public:
  // block_check: 1 speaks as the Model 100; 2 or 3 asks for that check
  // (any other value is taken as 1).
  Client(SerialPort& port, int tries = DEFAULT_TRIES, int block_check = BLOCK_CHECK_3);

  void set_progress(ProgressFunction progress) { progress_ = std::move(progress); }
  // Shows every packet both ways to tap (the packet trace); nullptr: none.
  void set_tap(PacketTap* tap) { link_.set_tap(tap); }

  // Each gives 0, or -1 with the reason in error().
  [[nodiscard]] int list(std::vector<std::uint8_t>& listing);
  [[nodiscard]] int load(std::string_view name, std::vector<std::uint8_t>& file);
  [[nodiscard]] int save(std::string_view name, std::span<const std::uint8_t> file);
  [[nodiscard]] int kill(std::string_view name);
  [[nodiscard]] int size(std::string_view name, std::uint16_t& size);
  // A blank or empty name selects the main directory.
  [[nodiscard]] int select(std::string_view name);

  // For a noisy line, where the one-character check lets a damaged packet
  // through now and then: a save checked by loading the file back, saved
  // again on a difference; a load taken when two loads in a row agree. Up to
  // VERIFY_ROUNDS rounds.
  [[nodiscard]] int save_verified(std::string_view name, std::span<const std::uint8_t> file);
  [[nodiscard]] int load_verified(std::string_view name, std::vector<std::uint8_t>& file);

  const std::string& error() const { return error_; }

 private:
  struct Answer {
    std::uint8_t type = 0;
    int sequence = 0;
    int length = 0;
  };

  int fail(std::string message);
  int fail_with_answer(const Answer& answer, std::string_view waiting_for);
  Answer receive();
  void send(std::uint8_t type, int sequence, std::span<const std::uint8_t> data);

  // Sends a request and waits for the first answer; sends it again on silence.
  Answer request(std::uint8_t type, std::string_view data);
  // A generic request answered by an empty 'Y', maybe after an error packet.
  int acknowledged_request(char subcommand, std::string_view name);
  // Sends one packet until its acknowledgement comes. A negative
  // acknowledgement of the packet itself (the server has not taken it) sends
  // what `again` gives in its place, when given.
  using Reshape = std::function<std::span<const std::uint8_t>()>;
  int send_until_acknowledged(std::uint8_t type, int sequence, std::span<const std::uint8_t> data,
                              const Reshape& again = {});
  int load_again(std::string_view name, std::vector<std::uint8_t>& file);
  // Takes the file that the server sends in answer to a request.
  int receive_file(const Answer& first, std::vector<std::uint8_t>& file);
  // A full server's attribute packet in in_: the exact length, or `announced` as it was.
  std::int64_t take_attributes(int length, std::int64_t announced);
  // Our Send-Init into out_: the seven fields, or a full Kermit's asking for
  // block_check_. Gives its length.
  int build_own_send_init();
  // Before a load or listing with a check above 1: the Init-Info exchange,
  // which tells whether the server is a full Kermit (full_server_).
  void exchange_init_info();
  // The break that follows a full Kermit server's end of file, numbered
  // sequence: acknowledged (as a repeated end of file is).
  void take_break(int sequence);
  void report_progress(std::size_t done, std::size_t total);

  int tries_;
  int block_check_;
  int last_sends_ = 1;         // the sends the packet last acknowledged took
  bool full_server_ = false;   // this transfer's server speaks as a full Kermit
  bool screen_text_ = false;   // the last file received was text for the screen ('X')
  LinkParameters parameters_;  // the server's, once exchanged
  PacketLink link_;
  PacketBuffer out_{};
  PacketBuffer in_{};
  std::string error_;
  ProgressFunction progress_;
};

}  // namespace crate::m100
