// The two Kermit transfer machines: send_file sends one whole file to the
// Model 100 (Send-Init, header, data, end of file), receive_file takes one
// whole file from it and has it stored.
//
// Each state is one operation that makes one attempt and returns the next
// state letter; send_file and receive_file run them until 'C' (done) or 'A'
// (given up). They work on the one set of records a server owns (the
// Transfer context) and reach the store only through a TransferHost. The
// V1.0 and V3.0 servers share them: their differences are in the port, the
// packet observer and the FileBuffer's size. Nothing is allocated.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "link/encoding.h"
#include "link/packet.h"
#include "link/parameters.h"
#include "platform/current_request.h"
#include "platform/file_buffer.h"

namespace crate {

inline constexpr int MAX_TRIES = 10;         // a packet is sent (or awaited) at most 11 times
inline constexpr int TRANSFER_DONE = -1;     // the machine ended in 'C'
inline constexpr int TRANSFER_GIVEN_UP = 0;  // it ended in 'A', or the load failed

// Why a file with bytes above 127 is not sent to a side that does no
// eighth-bit quoting (such bytes cannot cross the 7-bit line).
inline constexpr std::string_view EIGHTH_BIT_REFUSAL = "PC: 8-bit file needs 8th-bit prefix";

// How a received file's size is known.
enum class SizeRule : std::uint8_t {
  ANNOUNCED,  // the Model 100's header: stored with that size, zeros for what did not come
  EXACT,      // a full peer's header or exact-length attribute: the bytes must match it
  RECEIVED,   // a full peer's plain name, a text file: the bytes received are the file
};

struct TransferState {
  char state = 'C';
  int sequence = 0;        // of the packet being sent, or expected next
  int tries = 0;           // attempts at the current packet
  int previous_tries = 0;  // receiving: attempts the previous packet took, and
                           // its repeats answered since
  int data_length = 0;     // sending: data length of the data packet being sent;
                           // receiving: of the packet last read into packet_data
  // A full Kermit on the other side, decided by this transfer's own Send-Init
  // exchange: its Send-Init (receiving) or its answer to the server's
  // (sending) reaches CAPAS. The Model 100 is never one. With it the file
  // header is prefixed as data and a break packet ends the transfer; with a
  // seven-field answer the whole transfer is the Model 100's. Before
  // send_file the caller sets it to propose a full Send-Init (the other
  // side's Init-Info asked for one).
  bool full_peer = false;
  // Sending: the block check proposed in a full Send-Init (what the other
  // side's Init-Info asked for); the agreed one once the exchange is done.
  // Receiving: the agreed one.
  int block_check = BLOCK_CHECK_1;
  // Both Send-Inits of the exchange announced attribute packets.
  bool attributes = false;
  // Sending to a full peer: the text goes to its screen (an 'X' header in
  // place of the 'F'). Set by the caller before send_file.
  bool screen_text = false;
  // Receiving: how the size of the file now coming is known.
  SizeRule size_rule = SizeRule::ANNOUNCED;
  // Receiving: the file now coming was refused by its attributes, or
  // (sending) by the other side's answer to them: its end of file discards it.
  bool refused = false;
  // The files of this transfer whose end of file has been acknowledged.
  int files_done = 0;
  // Receiving: the size a Model 100 file header announced that was more
  // than the FileBuffer holds, which ended the transfer (a refusal, not a
  // transfer that ran out of tries); -1 when none was refused.
  int refused_size = -1;
  // Receiving: the last wait for a packet ended in silence, so that a
  // damaged copy right after it is the same resend, not another try.
  bool silence_before = false;
  // The tries for one packet ran out: the other side may still be sending
  // this transfer's packets.
  bool exhausted = false;
  // Sending: how full the data packets go (shorter after damage).
  DataFill fill;
  // Sending: the sends the packet last acknowledged took.
  int last_sends = 0;
};

// The texts a transfer of a full peer is refused with (besides the handlers'
// numbered reports), on the notice line and in the 'E' packet.
inline constexpr std::string_view FILE_TOO_LARGE = "PC: File too large for the buffer";
inline constexpr std::string_view SIZE_NOT_AS_ANNOUNCED = "PC: File size not as announced";
inline constexpr std::string_view BAD_ATTRIBUTES = "PC: Bad attribute packet";
// What the other side's packets of a transfer given up (its tries ran out)
// are answered with.
inline constexpr std::string_view TRANSFER_GIVEN_UP_REPORT = "PC: Transfer given up";

// What the machines need from outside the link: the store.
class TransferHost {
 public:
  virtual ~TransferHost() = default;

  // Puts what the request asks for into the FileBuffer (its data and count)
  // and sets the CurrentRequest's file_type (a stored file, or the listing
  // with type 'X'). Called once by send_file before any packet is sent.
  // Gives 0, or -1 after reporting the error (report_error, which has sent
  // the 'E' packet); then nothing more is sent.
  [[nodiscard]] virtual int load_request_file() = 0;

  // Stores the FileBuffer's first `count` bytes under the CurrentRequest's
  // file_name in the selected directory. Called by receive_file on the
  // expected end-of-file packet, before it is acknowledged. Gives 0, or -1
  // after reporting the error (the 'E' packet has gone out in place of the
  // acknowledgement); the transfer then ends in 'A'.
  [[nodiscard]] virtual int save_received_file() = 0;

  // Reports that the transfer cannot go on, for `reason` (a "PC: " text), as
  // report_error does: the notice line and an 'E' packet.
  virtual void refuse_transfer(std::string_view reason) = 0;

  // A full peer's file header that is no Model 100 header: a plain file
  // name (decoded, without its NUL), from which the host makes the stored
  // name and type in the CurrentRequest. Gives 0, or -1 after refusing the
  // name with an 'E' packet that says why; then nothing is stored.
  [[nodiscard]] virtual int name_received_file(std::span<const std::uint8_t> name) = 0;

  // A full peer's file header in the Model 100's form has put its name into
  // the CurrentRequest: the host may put it in upper case, as the Model 100
  // sends names, and refuse a name the store's tools could not reach. Gives
  // 0, or -1 after refusing it with an 'E' packet; then nothing is stored.
  [[nodiscard]] virtual int check_header_name() { return 0; }

  // Receiving from a full peer: another file's header has come after a file
  // that was stored (or refused).
  virtual void next_file() = 0;

  // Sending to a full peer, once a file's end was acknowledged: puts the
  // next file of the request into the FileBuffer and CurrentRequest. Gives
  // 1 when there is one, 0 when the request has no more, -1 after reporting
  // an error ('E' packet).
  [[nodiscard]] virtual int load_next_file() = 0;
};

// The records one transfer works on, owned by the server.
struct Transfer {
  PacketLink& link;
  LinkParameters& parameters;  // taken over from the Model 100's Send-Init
  FileBuffer& buffer;          // the file sent or received
  CurrentRequest& request;     // file_name and file_type
  PacketBuffer& packet_data;   // data sent; packets received while receiving
  PacketBuffer& ack_data;      // answers received while sending
  TransferState& state;
  TransferHost& host;
};

// Sending. Each gives the next state letter: the same letter to try again,
// the next state on the right answer, 'A' when the tries are used up or the
// answer is neither 'Y' nor 'N'. A header or data packet that had to be sent
// again makes the data packets after it shorter (state.fill).
char send_init_state(Transfer& t);        // 'S': flush, Send-Init, take the answer's parameters;
                                          // a file that needs an eighth-bit prefix the answer
                                          // refused is refused (EIGHTH_BIT_REFUSAL, then 'A')
char send_header_state(Transfer& t);      // 'F': the file header (a full peer: its stored
                                          // name, or 'X' for screen text); encodes the first
                                          // data packet, or goes to 'T'
char send_attributes_state(Transfer& t);  // 'T': a full peer's attributes (type, exact
                                          // length), when both announced them
char send_data_state(Transfer& t);        // 'D': one data packet; encodes the next
char send_eof_state(Transfer& t);         // 'Z': end of file; a full peer: then the next
                                          // file ('F') or 'B'
char send_break_state(Transfer& t);       // 'B': the break that ends a full peer's transfer

// Loads the request's file through the host and sends it. Gives TRANSFER_DONE
// when the end of file was acknowledged (and, for a full peer, the break),
// TRANSFER_GIVEN_UP otherwise. state.full_peer and state.block_check say what
// Send-Init goes out: with full_peer false, the server's seven fields, and
// block check 1 for the whole transfer; with it true, the full Send-Init
// proposing block_check and attribute packets. The answer decides the rest:
// seven fields are the Model 100's (check 1, its header, no break; screen
// text is loaded again through the host, as a file); a full answer makes a
// full peer, with the proposed check when its CHKT is the same (else 1) and
// attribute packets when both announced them, and after each file the host
// is asked for the next one.
int send_file(Transfer& t);

// Receiving. The Send-Init that started the transfer is in packet_data.
// A wait that brings no packet (silence, or a damaged one) keeps the state
// and counts a try, but a damaged copy right after a silence counts none of
// its own: each resend of the other side costs one try. A full peer is
// answered such a wait with a negative acknowledgement of the packet
// expected, so that it sends it again at once; the Model 100 gets silence.
char receive_init_state(Transfer& t);    // 'R': answers it with the server's parameters
char receive_header_state(Transfer& t);  // 'F': waits for the file header (a full
                                         // peer: or, after a file, the break)
char receive_data_state(Transfer& t);    // 'D': data packets and the end of file

// Receives one file; packet_data holds the Model 100's Send-Init, whose data
// length is send_init_length. Gives TRANSFER_DONE when the file was stored
// and its end acknowledged, TRANSFER_GIVEN_UP otherwise.
//
// A full peer's Send-Init is answered with the server's full Send-Init,
// agreeing to the block check its CHKT asks for (1, 2 or 3), which both sides
// use from the next packet on, and announcing attribute packets; a Send-Init
// of seven to nine fields is answered with the server's seven, and the check
// stays 1. A full peer's header is the Model 100's (its size must then be
// the bytes received) or a plain name (host.name_received_file); its
// attributes may refuse a file too large before its data, and give the
// exact length a binary file must have; a file larger than the FileBuffer,
// or of another size than announced, is refused with an 'E' packet and not
// stored. After a full peer's end of file the next file's header may
// follow, each file stored on its own end of file (an end of file that says
// "discard" stores nothing); the transfer is done when the break packet has
// been acknowledged.
int receive_file(Transfer& t, int send_init_length);

}  // namespace crate
