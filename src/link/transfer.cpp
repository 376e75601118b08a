#include "link/transfer.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "link/attributes.h"
#include "link/encoding.h"

namespace crate {

namespace {

// An acknowledgement of a repeated data packet carries the first characters
// of that packet's data, at most this many.
constexpr int REPEAT_ACK_LENGTH = 7;
// The data of an end of file that tells the receiver to discard the file.
constexpr std::array<std::uint8_t, 1> DISCARD{'D'};

// STAY: send the same packet again; AGAIN: the other side asks for this very
// packet, which it has not taken (it may go again in another form).
enum class Answer { STAY, AGAIN, SUCCESS, GIVE_UP };

std::span<const std::uint8_t> first(const PacketBuffer& buffer, int length) {
  return {buffer.data(), static_cast<std::size_t>(std::clamp(length, 0, PACKET_DATA_SIZE))};
}

// Counts one attempt at the current packet; true when they are used up.
bool tries_used_up(TransferState& s) {
  if (s.tries > MAX_TRIES) {
    s.exhausted = true;
    return true;
  }
  ++s.tries;
  return false;
}

// Counts one answered repeat of the previous packet; false when too many.
// A repeat means the Model 100 missed an answer: damage on the line.
bool repeat_allowed(Transfer& t) {
  TransferState& s = t.state;
  t.link.note_damage();
  if (s.previous_tries > MAX_TRIES) return false;
  ++s.previous_tries;
  return true;
}

// A repeat of the packet just acknowledged, numbered num: true when it is
// the previous packet and its repeats are not used up, counted then and the
// tries start again, so that the caller answers it again. False ends the
// transfer; a packet of another number is no repeat and is not counted.
bool repeat_taken(Transfer& t, int num) {
  if (num != previous_sequence(t.state.sequence) || !repeat_allowed(t)) return false;
  t.state.tries = 0;
  t.state.silence_before = false;
  return true;
}

void move_on(TransferState& s) {
  s.last_sends = s.tries;
  s.tries = 0;
  s.silence_before = false;
  s.sequence = next_sequence(s.sequence);
}

// The Model 100's answer to the packet just sent. A negative acknowledgement
// of the next packet means this one arrived, except for the Send-Init. Any
// other 'Y' or 'N' tells of damage on the line.
Answer await_answer(Transfer& t, bool next_nak_counts, int& length) {
  int num = 0;
  const std::uint8_t type = t.link.receive_packet(length, num, t.ack_data);
  if (type == 'Y' && num == t.state.sequence) return Answer::SUCCESS;
  if (type == 'N' && next_nak_counts && previous_sequence(num) == t.state.sequence) {
    t.link.note_damage();
    length = 0;  // a negative acknowledgement carries no answer
    return Answer::SUCCESS;
  }
  if (type == 0) return Answer::STAY;
  // A full Kermit that sends its request (or Init-Info) again in answer to
  // the Send-Init missed it: it goes again at once.
  const bool request_again = !next_nak_counts && t.state.full_peer && (type == 'R' || type == 'G' || type == 'I');
  if (type != 'Y' && type != 'N' && !request_again) return Answer::GIVE_UP;
  t.link.note_damage();
  return type == 'N' && num == t.state.sequence ? Answer::AGAIN : Answer::STAY;
}

// True when the file or its name has a byte above 127.
bool needs_eighth_bit(const Transfer& t) {
  const std::size_t end = std::min<std::size_t>(t.buffer.count, t.buffer.data.size());
  const auto* name = reinterpret_cast<const std::uint8_t*>(t.request.file_name.data());
  return has_eighth_bit({t.buffer.data.data(), end}) || has_eighth_bit({name, NAME_SIZE});
}

// A file that needs an eighth-bit prefix the other side refused cannot be
// sent: refused with an 'E' packet. True when so.
bool unsendable(Transfer& t) {
  if (t.parameters.binary_quote != NO_BINARY_QUOTE || !needs_eighth_bit(t)) return false;
  t.host.refuse_transfer(EIGHTH_BIT_REFUSAL);
  return true;
}

// The acknowledgement of the other side's Send-Init, with the server's
// parameters: like the Send-Init itself it has block check 1, and the agreed
// check holds from the next packet on.
void acknowledge_send_init(Transfer& t, int num) {
  const int agreed = t.link.block_check();
  const int n = build_server_send_init(t.packet_data, t.state.full_peer, agreed);
  t.link.set_block_check(BLOCK_CHECK_1);
  t.link.send_packet('Y', num, first(t.packet_data, n));
  t.link.set_block_check(agreed);
}

// The stored name of the CurrentRequest without its padding: the file header
// a full peer gets.
std::span<const std::uint8_t> plain_name(const CurrentRequest& request) {
  const auto* name = reinterpret_cast<const std::uint8_t*>(request.file_name.data());
  std::size_t n = 0;
  while (n < NAME_SIZE && name[n] != '\0') ++n;
  while (n > 0 && name[n - 1] == ' ') --n;
  return {name, n};
}

// Encodes the next data packet once, so that a repeat sends the same bytes,
// as full as the fill says.
char encode_next(Transfer& t) {
  const int max_length = t.state.fill.max_length(t.parameters.max_length);
  t.state.data_length = encode_data(t.buffer, t.parameters, max_length, t.packet_data);
  return t.state.data_length > 0 ? 'D' : 'Z';
}

// A packet before the data or among it was acknowledged: how many sends it
// took tells the fill of the packets after it.
void note_sends(Transfer& t) { t.state.fill.acknowledged(t.state.last_sends, t.parameters.max_length); }

// Sends a packet of the sending side and moves on when it is acknowledged.
// Gives the answer, and in length the data length of the acknowledgement
// (in ack_data); on success the tries are reset and the number advanced.
Answer send_and_await(Transfer& t, std::uint8_t type, std::span<const std::uint8_t> data, int& length) {
  if (tries_used_up(t.state)) return Answer::GIVE_UP;
  t.link.send_packet(type, t.state.sequence, data);
  const Answer answer = await_answer(t, true, length);
  if (answer == Answer::SUCCESS) move_on(t.state);
  return answer;
}

Answer send_and_await(Transfer& t, std::uint8_t type, std::span<const std::uint8_t> data) {
  int length = 0;
  return send_and_await(t, type, data, length);
}

char state_after(Answer answer, char stay, char next) {
  switch (answer) {
    case Answer::STAY:
    case Answer::AGAIN: return stay;
    case Answer::SUCCESS: return next;
    case Answer::GIVE_UP: break;
  }
  return 'A';
}

// Reads the Model 100's next packet into packet_data.
std::uint8_t receive(Transfer& t, int& num) { return t.link.receive_packet(t.state.data_length, num, t.packet_data); }

// A wait that brought no packet, or one that was damaged (damaged: the
// caller refused a packet whose check passed). A damaged copy right after a
// silence is the resend the silence waited for: the try it took was counted
// already. A full peer is asked for the packet expected at once.
char no_packet(Transfer& t, char state, bool refused = false) {
  TransferState& s = t.state;
  const bool damaged = refused || t.link.last_outcome() == PacketLink::Outcome::DAMAGED;
  if (refused) t.link.note_damage();
  if (damaged && s.silence_before && s.tries > 0) --s.tries;
  s.silence_before = !damaged;
  if (s.full_peer) t.link.send_packet('N', s.sequence, {});
  return state;
}

void acknowledge(Transfer& t, int num, std::span<const std::uint8_t> data = {}) { t.link.send_packet('Y', num, data); }

// The header is taken: acknowledged, and the data may come.
char header_taken(Transfer& t) {
  TransferState& s = t.state;
  t.buffer.position = 0;
  s.refused = false;
  acknowledge(t, s.sequence);
  s.previous_tries = s.tries;
  move_on(s);
  return 'D';
}

// The expected Model 100 header: takes name and type, refuses a file larger
// than the FileBuffer, else acknowledges it. The Model 100 is sent nothing
// for a refusal; a full Kermit, which would otherwise send the header again
// until its tries ran out, gets an 'E' packet.
char take_header(Transfer& t) {
  TransferState& s = t.state;
  const FileHeader header = parse_file_header(first(t.packet_data, s.data_length));
  t.request.file_name = header.file_name;
  t.request.file_type = header.file_type;
  if (header.size > t.buffer.size()) {
    t.buffer.count = 0;  // never a count beyond the buffer
    s.refused_size = header.size;
    if (s.full_peer) t.host.refuse_transfer(FILE_TOO_LARGE);
    return 'A';
  }
  if (s.full_peer && t.host.check_header_name() == -1) return 'A';
  t.buffer.count = header.size;
  s.size_rule = s.full_peer ? SizeRule::EXACT : SizeRule::ANNOUNCED;
  return header_taken(t);
}

// A full peer's header, decoded: the Model 100's form with its size, or a
// plain name that the host turns into the stored name (or refuses).
char take_full_peer_header(Transfer& t) {
  TransferState& s = t.state;
  s.data_length = decode_field(t.packet_data, s.data_length, received_binary_quote(t.parameters));
  const std::span<const std::uint8_t> header = first(t.packet_data, s.data_length);
  if (model100_header(header)) return take_header(t);
  if (t.host.name_received_file(header) == -1) return 'A';
  t.buffer.count = 0;
  s.size_rule = SizeRule::RECEIVED;
  return header_taken(t);
}

// A full peer's attributes, before the data, numbered num (this packet's,
// or a repeat's): a file larger than the buffer is refused in the answer ('N'
// and the attribute's tag); a binary file's exact length is the size its
// data must have. False after refusing attributes that are not well formed.
bool answer_attributes(Transfer& t, int num) {
  TransferState& s = t.state;
  const FileAttributes attributes = parse_attributes(first(t.packet_data, s.data_length));
  if (!attributes.well_formed) {
    t.host.refuse_transfer(BAD_ATTRIBUTES);
    return false;
  }
  const std::uint8_t oversize = oversize_attribute(attributes, t.buffer.size());
  const std::array<std::uint8_t, 2> refusal{ATTRIBUTES_REFUSED, oversize};
  s.refused = oversize != 0;
  if (!s.refused && s.size_rule == SizeRule::RECEIVED && attributes.has_type && !attributes.text &&
      attributes.exact_length >= 0) {
    s.size_rule = SizeRule::EXACT;
    t.buffer.count = static_cast<std::uint16_t>(attributes.exact_length);
  }
  acknowledge(t, num, s.refused ? std::span<const std::uint8_t>(refusal) : std::span<const std::uint8_t>());
  return true;
}

char take_attributes(Transfer& t) {
  TransferState& s = t.state;
  if (!answer_attributes(t, s.sequence)) return 'A';
  s.previous_tries = s.tries;
  move_on(s);
  return 'D';
}

// The expected end of file. The Model 100's file is stored with the size
// its header announced; bytes that no data packet brought are zeros, never
// what the FileBuffer held before. A full peer's file is the bytes it sent,
// which must be the size it announced, if any; one it refused or asked to
// discard is not stored. Acknowledged only once stored. A full peer goes on
// with the next file's header or the break.
char take_end_of_file(Transfer& t) {
  FileBuffer& b = t.buffer;
  TransferState& s = t.state;
  const bool discard = s.full_peer && s.data_length > 0 && t.packet_data[0] == DISCARD[0];
  if (s.refused && !discard) {
    t.host.refuse_transfer(FILE_TOO_LARGE);
    return 'A';
  }
  if (!discard) {
    if (s.size_rule == SizeRule::EXACT && b.position != b.count) {
      t.host.refuse_transfer(SIZE_NOT_AS_ANNOUNCED);
      return 'A';
    }
    if (s.size_rule == SizeRule::RECEIVED) b.count = b.position;
    const std::size_t end = std::min<std::size_t>(b.count, b.data.size());
    if (b.position < end) std::fill(b.data.begin() + b.position, b.data.begin() + static_cast<std::ptrdiff_t>(end), 0);
    if (t.host.save_received_file() == -1) return 'A';
  }
  acknowledge(t, s.sequence);
  ++s.files_done;
  if (!s.full_peer) {
    s.sequence = next_sequence(s.sequence);
    return 'C';
  }
  s.previous_tries = s.tries;
  move_on(s);
  return 'F';
}

// The expected data packet: decoded into the FileBuffer once and
// acknowledged. A full peer's data that runs past the FileBuffer is refused.
char take_data(Transfer& t) {
  TransferState& s = t.state;
  const std::span<const std::uint8_t> data = first(t.packet_data, s.data_length);
  if (s.full_peer) {
    std::array<std::uint8_t, PACKET_DATA_SIZE> decoded{};
    const int n = decode_data(data, decoded, SERVER_CONTROL_QUOTE, received_binary_quote(t.parameters));
    if (s.refused || t.buffer.position + static_cast<std::size_t>(n) > t.buffer.size()) {
      t.host.refuse_transfer(FILE_TOO_LARGE);
      return 'A';
    }
    std::copy_n(decoded.begin(), n, t.buffer.data.begin() + t.buffer.position);
    t.buffer.position = static_cast<std::uint16_t>(t.buffer.position + n);
  } else {
    decode_data(t.buffer, data, received_binary_quote(t.parameters));
  }
  acknowledge(t, s.sequence);
  s.previous_tries = s.tries;
  move_on(s);
  return 'D';
}

}  // namespace

char send_init_state(Transfer& t) {
  if (tries_used_up(t.state)) return 'A';
  TransferState& s = t.state;
  t.link.flush_input();
  const bool proposed_full = s.full_peer;
  const int n = build_server_send_init(t.packet_data, proposed_full, s.block_check);
  t.link.send_packet('S', s.sequence, first(t.packet_data, n));
  int length = 0;
  const Answer answer = await_answer(t, false, length);
  if (answer != Answer::SUCCESS) return state_after(answer, 'S', 'F');
  apply_send_init(t.parameters, t.ack_data, length);
  // The answer decides what the other side is, for the whole transfer.
  const std::span<const std::uint8_t> ack = first(t.ack_data, length);
  s.full_peer = full_send_init(length);
  // The check proposed holds when the answer asks for the same; a seven-field
  // Send-Init proposed none, so 1 holds whatever the answer asks.
  if (!proposed_full || requested_block_check(ack, length) != s.block_check) s.block_check = BLOCK_CHECK_1;
  s.attributes = proposed_full && announces_attributes(ack, length);
  // Screen text asked for before a Model 100 answered: it gets a file.
  if (s.screen_text && !s.full_peer) {
    s.screen_text = false;
    if (t.host.load_request_file() == -1) return 'A';
  }
  if (unsendable(t)) return 'A';
  t.link.set_block_check(s.block_check);
  move_on(s);
  return 'F';
}

char send_header_state(Transfer& t) {
  TransferState& s = t.state;
  std::uint8_t type = 'F';
  int n = 0;
  if (s.full_peer) {
    n = encode_field(plain_name(t.request), t.packet_data, t.parameters);
    if (s.screen_text) type = 'X';
  } else {
    n = build_file_header(t.request, t.buffer, t.packet_data);
  }
  const Answer answer = send_and_await(t, type, first(t.packet_data, n));
  if (answer != Answer::SUCCESS) return state_after(answer, 'F', 'D');
  note_sends(t);
  t.buffer.position = 0;
  s.refused = false;
  if (s.attributes && !s.screen_text) return 'T';
  return encode_next(t);
}

char send_attributes_state(Transfer& t) {
  TransferState& s = t.state;
  const int n = build_attributes(t.request.file_type == 'D', t.buffer.count, t.packet_data);
  int length = 0;
  const Answer answer = send_and_await(t, 'A', first(t.packet_data, n), length);
  if (answer != Answer::SUCCESS) return state_after(answer, 'T', 'D');
  note_sends(t);
  // A file the other side refuses is ended at once, asking it to discard it.
  if (attributes_refused(first(t.ack_data, length))) {
    s.refused = true;
    return 'Z';
  }
  return encode_next(t);
}

char send_data_state(Transfer& t) {
  const Answer answer = send_and_await(t, 'D', first(t.packet_data, t.state.data_length));
  // Asked for this packet, which the other side has not taken: it goes
  // again shorter, from the same place in the file. Only under the 16-bit
  // CRC: under a weaker check a damaged acknowledgement may pass for such a
  // request, and a packet the other side has taken must go again as it was.
  if (answer == Answer::AGAIN && t.link.block_check() == BLOCK_CHECK_3) {
    t.state.fill.shorten(t.parameters.max_length);
    return encode_next(t);
  }
  if (answer != Answer::SUCCESS) return state_after(answer, 'D', 'D');
  note_sends(t);
  t.buffer.position = t.buffer.next_position;
  return encode_next(t);
}

char send_eof_state(Transfer& t) {
  TransferState& s = t.state;
  const Answer answer =
      send_and_await(t, 'Z', s.refused ? std::span<const std::uint8_t>(DISCARD) : std::span<const std::uint8_t>());
  if (answer != Answer::SUCCESS) return state_after(answer, 'Z', 'C');
  ++s.files_done;
  if (!s.full_peer) return 'C';
  const int next = t.host.load_next_file();
  s.refused = false;
  if (next == 0) return 'B';
  if (next < 0 || unsendable(t)) return 'A';
  return 'F';
}

char send_break_state(Transfer& t) { return state_after(send_and_await(t, 'B', {}), 'B', 'C'); }

int send_file(Transfer& t) {
  if (t.host.load_request_file() == -1) return TRANSFER_GIVEN_UP;
  const TransferScope scope(t.link);
  TransferState& s = t.state;
  s.state = 'S';
  s.tries = 0;
  s.sequence = 0;
  s.attributes = false;
  s.refused = false;
  s.files_done = 0;
  s.exhausted = false;
  s.fill.reset();
  for (;;) {
    switch (s.state) {
      case 'S': s.state = send_init_state(t); break;
      case 'F': s.state = send_header_state(t); break;
      case 'T': s.state = send_attributes_state(t); break;
      case 'D': s.state = send_data_state(t); break;
      case 'Z': s.state = send_eof_state(t); break;
      case 'B': s.state = send_break_state(t); break;
      case 'C': return TRANSFER_DONE;
      default: return TRANSFER_GIVEN_UP;
    }
  }
}

char receive_init_state(Transfer& t) {
  TransferState& s = t.state;
  const std::span<const std::uint8_t> send_init = first(t.packet_data, s.data_length);
  apply_send_init(t.parameters, send_init, s.data_length);
  s.full_peer = full_send_init(s.data_length);
  s.block_check = requested_block_check(send_init, s.data_length);
  s.attributes = announces_attributes(send_init, s.data_length);
  s.size_rule = SizeRule::ANNOUNCED;
  s.refused = false;
  s.files_done = 0;
  t.link.set_block_check(s.block_check);
  // Answered with number 0 whatever number the Send-Init carried.
  acknowledge_send_init(t, s.sequence);
  s.previous_tries = s.tries;
  s.tries = 0;
  s.sequence = 1;
  t.buffer.position = 0;
  return 'F';
}

char receive_header_state(Transfer& t) {
  TransferState& s = t.state;
  if (tries_used_up(s)) return 'A';
  int num = 0;
  switch (receive(t, num)) {
    case 0: return no_packet(t, 'F');
    case 'S': {  // our answer to the Send-Init was lost
      if (!repeat_taken(t, num)) return 'A';
      acknowledge_send_init(t, num);
      return 'F';
    }
    case 'Z':
      if (!repeat_taken(t, num)) return 'A';
      acknowledge(t, num);
      return 'F';
    case 'F':
      if (num != s.sequence) return 'A';
      if (s.full_peer) {
        if (s.files_done > 0) t.host.next_file();
        return take_full_peer_header(t);
      }
      // A size that is not hexadecimal digits is a damaged header: wait for it again.
      if (!size_field_well_formed(first(t.packet_data, s.data_length))) return no_packet(t, 'F', true);
      return take_header(t);
    case 'B':  // a full peer's break: it has no (more) files
      if (!s.full_peer || num != s.sequence) return 'A';
      acknowledge(t, num);
      move_on(s);
      return 'C';
    default: return 'A';
  }
}

char receive_data_state(Transfer& t) {
  TransferState& s = t.state;
  if (tries_used_up(s)) return 'A';
  int num = 0;
  switch (receive(t, num)) {
    case 0: return no_packet(t, 'D');
    case 'D':
      if (num == s.sequence) {
        // Data that no Kermit sender quotes so is a damaged packet: wait for it again.
        if (!well_formed_data(first(t.packet_data, s.data_length), SERVER_CONTROL_QUOTE,
                              received_binary_quote(t.parameters), s.full_peer)) {
          return no_packet(t, 'D', true);
        }
        return take_data(t);
      }
      // A repeat of the packet just acknowledged: acknowledged again, not stored twice.
      if (!repeat_taken(t, num)) return 'A';
      acknowledge(t, num, first(t.packet_data, std::min(REPEAT_ACK_LENGTH, s.data_length)));
      return 'D';
    case 'A':  // a full peer's attributes, between its header and its data
      if (s.full_peer && num == s.sequence && t.buffer.position == 0) return take_attributes(t);
      // A repeat (our answer was lost) is answered as it was.
      if (!s.full_peer || t.buffer.position != 0 || !repeat_taken(t, num)) return 'A';
      return answer_attributes(t, num) ? 'D' : 'A';
    case 'F':
      if (!repeat_taken(t, num)) return 'A';
      acknowledge(t, num);
      return 'D';
    case 'Z': return num == s.sequence ? take_end_of_file(t) : 'A';
    default: return 'A';
  }
}

int receive_file(Transfer& t, int send_init_length) {
  const TransferScope scope(t.link);
  TransferState& s = t.state;
  s.state = 'R';
  s.tries = 0;
  s.sequence = 0;
  s.refused_size = -1;
  s.data_length = send_init_length;
  s.exhausted = false;
  s.silence_before = false;
  for (;;) {
    switch (s.state) {
      case 'R': s.state = receive_init_state(t); break;
      case 'F': s.state = receive_header_state(t); break;
      case 'D': s.state = receive_data_state(t); break;
      case 'C': return TRANSFER_DONE;
      default: return TRANSFER_GIVEN_UP;
    }
  }
}

}  // namespace crate
