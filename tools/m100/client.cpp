#include "m100/client.h"

#include <algorithm>
#include <array>

#include "link/attributes.h"
#include "link/encoding.h"

namespace crate::m100 {

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The type letter of the file header: the letter after the name's '.'.
char file_type_of(std::string_view name) {
  const auto dot = name.find('.');
  if (dot == std::string_view::npos || dot + 1 >= name.size()) return 'D';
  return name[dot + 1];
}

// A packet whose check passed although the line damaged it, as far as the
// server's encoding tells: data that encode_chunk never makes, a Model 100
// header whose size field is not hexadecimal digits.
bool damaged(std::uint8_t type, std::span<const std::uint8_t> data, bool full_server) {
  if (type == 'D') return !well_formed_data(data, CLIENT_SEND_INIT[QCTL_FIELD], CLIENT_SEND_INIT[QBIN_FIELD]);
  if (type == 'F' && !full_server) return !size_field_well_formed(data);
  return false;
}

// The Model 100's listing (each name blank-padded to nine, CR LF) from a
// full server's listing text: its lines up to the first empty one, each
// starting with a name in nine columns.
std::vector<std::uint8_t> listing_from_text(const std::vector<std::uint8_t>& text) {
  std::vector<std::uint8_t> listing;
  const std::string all(text.begin(), text.end());
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find("\r\n", start);
    if (end == std::string::npos) end = all.size();
    if (end == start) break;
    std::string name = all.substr(start, std::min<std::size_t>(end - start, MAX_NAME_LENGTH));
    name.resize(MAX_NAME_LENGTH, ' ');
    listing.insert(listing.end(), name.begin(), name.end());
    listing.push_back('\r');
    listing.push_back('\n');
    start = end + 2;
  }
  return listing;
}

// The data length from which the server stops filling a packet for us.
constexpr int CLIENT_FILL_LENGTH = MAX_PACKET_LENGTH - DATA_MARGIN;

std::string printable(std::uint8_t type) {
  if (type >= 32 && type < 127) return std::string("'") + static_cast<char>(type) + "'";
  return "byte " + std::to_string(type);
}

}  // namespace

Client::Client(SerialPort& port, int tries, int block_check)
    : tries_(tries), block_check_(valid_block_check(block_check)), link_(port, parameters_, nullptr) {}

int Client::build_own_send_init() {
  if (block_check_ == BLOCK_CHECK_1) return build_send_init(out_, CLIENT_SEND_INIT);
  return build_full_send_init(out_, CLIENT_SEND_INIT, block_check_, ATTRIBUTE_CAPABILITY);
}

void Client::exchange_init_info() {
  full_server_ = false;
  if (block_check_ == BLOCK_CHECK_1) return;
  const int n = build_own_send_init();
  const Answer answer =
      request('I', std::string_view(reinterpret_cast<const char*>(out_.data()), static_cast<std::size_t>(n)));
  // A server that knows no Init-Info answers with an error: check 1 then.
  if (answer.type != 'Y') return;
  apply_send_init(parameters_, std::span(in_.data(), static_cast<std::size_t>(answer.length)), answer.length);
  full_server_ = full_send_init(answer.length);
}

void Client::take_break(int sequence) {
  for (int attempt = 0; attempt <= tries_; ++attempt) {
    const Answer answer = receive();
    if (answer.type == 'B' && answer.sequence == sequence) {
      send('Y', sequence, {});
      return;
    }
    if (answer.type == 'Z' && answer.sequence == previous_sequence(sequence)) {
      send('Y', answer.sequence, {});  // the server missed our acknowledgement of the end
    } else if (answer.type == 0) {
      send('N', sequence, {});  // the break came damaged, or not yet: asked for at once
    } else {
      return;
    }
  }
}

std::int64_t Client::take_attributes(int length, std::int64_t announced) {
  const FileAttributes attributes = parse_attributes(std::span(in_.data(), static_cast<std::size_t>(length)));
  return attributes.exact_length >= 0 ? attributes.exact_length : announced;
}

int Client::fail(std::string message) {
  error_ = std::move(message);
  return -1;
}

int Client::fail_with_answer(const Answer& answer, std::string_view waiting_for) {
  if (answer.type == 'E') return fail(std::string(reinterpret_cast<const char*>(in_.data()), answer.length));
  if (answer.type == 0) return fail("no answer from the server while waiting for " + std::string(waiting_for));
  return fail("unexpected packet " + printable(answer.type) + " from the server while waiting for " +
              std::string(waiting_for));
}

Client::Answer Client::receive() {
  Answer answer;
  answer.type = link_.receive_packet(answer.length, answer.sequence, in_);
  return answer;
}

void Client::send(std::uint8_t type, int sequence, std::span<const std::uint8_t> data) {
  link_.send_packet(type, sequence, data);
}

void Client::report_progress(std::size_t done, std::size_t total) {
  if (progress_) progress_(done, total);
}

Client::Answer Client::request(std::uint8_t type, std::string_view data) {
  Answer answer;
  for (int attempt = 0; attempt <= tries_ && answer.type == 0; ++attempt) {
    send(type, 0, bytes_of(data));
    answer = receive();
    if (answer.type == 'Z') {
      // The end of the file we took last: our acknowledgement of it was lost
      // and the server is still waiting for it. It gets it, and the request
      // goes again.
      send('Y', answer.sequence, {});
      answer = Answer{};
    } else if (answer.type == 'N') {
      answer = Answer{};  // the server asks for the request again: at once
    }
  }
  return answer;
}

int Client::acknowledged_request(char subcommand, std::string_view name) {
  std::string data(1, subcommand);
  data += name;
  Answer answer = request('G', data);
  std::string server_error;
  if (answer.type == 'E') {
    server_error.assign(reinterpret_cast<const char*>(in_.data()), answer.length);
    answer = receive();  // the empty acknowledgement that follows the error
  }
  if (!server_error.empty() && (answer.type == 'Y' || answer.type == 0)) return fail(server_error);
  if (answer.type == 'Y') return 0;
  return fail_with_answer(answer, "the acknowledgement");
}

int Client::send_until_acknowledged(std::uint8_t type, int sequence, std::span<const std::uint8_t> data,
                                    const Reshape& again) {
  for (int attempt = 0; attempt <= tries_; ++attempt) {
    send(type, sequence, data);
    const Answer answer = receive();
    last_sends_ = attempt + 1;
    if (answer.type == 'Y' && answer.sequence == sequence) return 0;
    // The server asks for the packet after this one: it has this one.
    if (answer.type == 'N' && answer.sequence == next_sequence(sequence)) {
      link_.note_damage();
      return 0;
    }
    // It asks for this one, which it has not taken: it may go in another form.
    if (answer.type == 'N' && answer.sequence == sequence && again) data = again();
    if (answer.type == 'E') return fail_with_answer(answer, "");
    link_.note_damage();
    if (answer.type != 0 && answer.type != 'Y' && answer.type != 'N') {
      return fail_with_answer(answer, "an acknowledgement");
    }
  }
  if (type == 'F') return fail("the server did not take the file header (is the file larger than it holds?)");
  return fail("no acknowledgement from the server");
}

int Client::receive_file(const Answer& first, std::vector<std::uint8_t>& file) {
  Answer answer = first;
  int expected = 0;
  int silences = 0;
  std::int64_t announced = -1;  // -1 until a header or attribute tells the size
  std::array<std::uint8_t, FULL_SEND_INIT_LENGTH> last_ack{};
  int last_ack_length = -1;  // none sent yet
  int agreed_check = BLOCK_CHECK_1;
  // Once the server has had to send a packet again (we asked for one, or
  // one came twice), its data packets may be shorter than the fill.
  bool trouble = false;
  std::array<std::uint8_t, PACKET_DATA_SIZE> decoded{};
  file.clear();
  screen_text_ = false;
  const auto total = [&] { return announced < 0 ? file.size() : static_cast<std::size_t>(announced); };
  for (;;) {
    if (answer.type == 0) {
      if (++silences > tries_) return fail("the server stopped sending");
      trouble = true;
      send('N', expected, {});
      answer = receive();
      continue;
    }
    if (answer.type == 'E') return fail_with_answer(answer, "");
    if (last_ack_length >= 0 && answer.sequence == previous_sequence(expected)) {
      trouble = true;
      link_.note_damage();  // the server missed our acknowledgement
      // The answer to a Send-Init has check 1, as the Send-Init itself.
      if (answer.type == 'S') link_.set_block_check(BLOCK_CHECK_1);
      send('Y', answer.sequence, std::span(last_ack.data(), static_cast<std::size_t>(last_ack_length)));
      link_.set_block_check(agreed_check);
      answer = receive();
      continue;
    }
    if (answer.sequence != expected) {
      link_.note_damage();
      answer = receive();
      continue;
    }
    // A full server prefixes its header as data.
    if (full_server_ && (answer.type == 'F' || answer.type == 'X')) {
      answer.length = decode_field(in_, answer.length, CLIENT_SEND_INIT[QBIN_FIELD]);
    }
    const std::span<const std::uint8_t> data(in_.data(), static_cast<std::size_t>(answer.length));
    const int count =
        answer.type == 'D' ? decode_data(data, decoded, CLIENT_SEND_INIT[QCTL_FIELD], CLIENT_SEND_INIT[QBIN_FIELD]) : 0;
    // The server fills every data packet but the last to the margin of our
    // packet length, or after trouble to MIN_DATA_FILL at least: a shorter
    // one before the end lost characters on the line.
    const int fill = trouble ? MIN_DATA_FILL : CLIENT_FILL_LENGTH;
    const bool cut_short = answer.type == 'D' && answer.length < fill && announced >= 0 &&
                           file.size() + static_cast<std::size_t>(count) < static_cast<std::size_t>(announced);
    if (cut_short || damaged(answer.type, data, full_server_)) {
      // The check passed, but the server's encoder never makes this: ask again.
      trouble = true;
      link_.note_damage();
      if (++silences > tries_) return fail("the server's packets keep arriving damaged");
      send('N', expected, {});
      answer = receive();
      continue;
    }
    silences = 0;
    last_ack_length = 0;
    switch (answer.type) {
      case 'S':
        apply_send_init(parameters_, data, answer.length);
        // This transfer is a full Kermit's when the server's Send-Init is one
        // and we asked for more than check 1; the check it proposes holds
        // when it is ours.
        full_server_ = block_check_ != BLOCK_CHECK_1 && full_send_init(answer.length);
        agreed_check =
            full_server_ && requested_block_check(data, answer.length) == block_check_ ? block_check_ : BLOCK_CHECK_1;
        last_ack_length = full_server_
                              ? build_full_send_init(last_ack, CLIENT_SEND_INIT, agreed_check, ATTRIBUTE_CAPABILITY)
                              : build_send_init(last_ack, CLIENT_SEND_INIT);
        break;
      case 'F':
        // A full server names the file plainly; its size comes in the attributes.
        if (!full_server_ || model100_header(data)) announced = parse_file_header(data).size;
        report_progress(0, total());
        break;
      case 'X':  // a full server's text for the screen, of no announced size
        if (!full_server_) return fail_with_answer(answer, "the file");
        screen_text_ = true;
        break;
      case 'A':
        if (!full_server_) return fail_with_answer(answer, "the file");
        announced = take_attributes(answer.length, announced);
        if (announced >= 0) file.reserve(static_cast<std::size_t>(announced));
        break;
      case 'D':
        file.insert(file.end(), decoded.begin(), decoded.begin() + count);
        report_progress(std::min(file.size(), total()), total());
        break;
      case 'Z':
        send('Y', expected, {});
        if (full_server_) take_break(next_sequence(expected));
        if (announced >= 0 && file.size() != static_cast<std::size_t>(announced)) {
          return fail("the file arrived damaged: " + std::to_string(file.size()) + " bytes for the " +
                      std::to_string(announced) + " announced");
        }
        return 0;
      default: return fail_with_answer(answer, "the file");
    }
    send('Y', expected, std::span(last_ack.data(), static_cast<std::size_t>(last_ack_length)));
    link_.set_block_check(agreed_check);  // both sides switch once the Send-Init is answered
    expected = next_sequence(expected);
    answer = receive();
  }
}

int Client::list(std::vector<std::uint8_t>& listing) {
  const TransferScope scope(link_);
  exchange_init_info();
  const Answer answer = request('G', "D");
  if (answer.type != 'S') return fail_with_answer(answer, "the directory listing");
  if (receive_file(answer, listing) != 0) return -1;
  if (screen_text_) listing = listing_from_text(listing);
  return 0;
}

int Client::load(std::string_view name, std::vector<std::uint8_t>& file) {
  if (name.empty() || name.size() > MAX_NAME_LENGTH) return fail("a stored name has 1 to 9 characters");
  const TransferScope scope(link_);
  exchange_init_info();
  const Answer answer = request('R', name);
  if (answer.type != 'S') return fail_with_answer(answer, "the file");
  return receive_file(answer, file);
}

int Client::save(std::string_view name, std::span<const std::uint8_t> file) {
  if (name.empty() || name.size() > MAX_NAME_LENGTH) return fail("a stored name has 1 to 9 characters");
  if (file.size() > MAX_FILE_SIZE) return fail("a Model 100 file holds at most 65535 bytes");
  const TransferScope scope(link_);
  const int init_length = build_own_send_init();
  Answer answer =
      request('S', std::string_view(reinterpret_cast<const char*>(out_.data()), static_cast<std::size_t>(init_length)));
  if (answer.type != 'Y' || answer.sequence != 0) return fail_with_answer(answer, "the answer to the Send-Init");
  const std::span<const std::uint8_t> ack(in_.data(), static_cast<std::size_t>(answer.length));
  apply_send_init(parameters_, ack, answer.length);
  // A full server's answer agrees to our check or names 1; seven fields are the Model 100's way.
  full_server_ = block_check_ != BLOCK_CHECK_1 && full_send_init(answer.length);
  if (full_server_ && requested_block_check(ack, answer.length) == block_check_) link_.set_block_check(block_check_);

  const auto size = static_cast<std::uint16_t>(file.size());
  std::array<std::uint8_t, FILE_HEADER_LENGTH> header{};
  int header_length = build_file_header(file_type_of(name), size, name, header);
  // A full Kermit takes the header prefixed as data.
  if (full_server_) {
    header_length = encode_field(header, out_, parameters_);
  } else {
    std::copy(header.begin(), header.end(), out_.begin());
  }
  int sequence = 1;
  if (send_until_acknowledged('F', sequence, std::span(out_.data(), static_cast<std::size_t>(header_length))) != 0) {
    return -1;
  }
  report_progress(0, file.size());
  // Shorter data packets after one that had to be sent again, as the server does.
  DataFill fill;
  fill.acknowledged(last_sends_, parameters_.max_length);
  for (std::size_t position = 0; position < file.size();) {
    sequence = next_sequence(sequence);
    Encoded chunk;
    const auto encode = [&] {
      chunk = encode_chunk(file.subspan(position), out_, fill.max_length(parameters_.max_length),
                           parameters_.control_quote, parameters_.binary_quote);
      return std::span<const std::uint8_t>(out_.data(), static_cast<std::size_t>(chunk.length));
    };
    const std::span<const std::uint8_t> first_form = encode();
    if (chunk.consumed == 0) return fail("the server's packet length leaves no room for data");
    // Asked for again, the packet goes shorter.
    const Reshape shorter = [&] {
      fill.shorten(parameters_.max_length);
      return encode();
    };
    if (send_until_acknowledged('D', sequence, first_form, shorter) != 0) return -1;
    fill.acknowledged(last_sends_, parameters_.max_length);
    position += static_cast<std::size_t>(chunk.consumed);
    report_progress(position, file.size());
  }
  sequence = next_sequence(sequence);
  if (send_until_acknowledged('Z', sequence, {}) != 0) return -1;
  if (full_server_ && send_until_acknowledged('B', next_sequence(sequence), {}) != 0) {
    return fail("the file is stored, but the server did not take the break: " + error_);
  }
  return 0;
}

int Client::kill(std::string_view name) {
  if (name.empty() || name.size() > MAX_NAME_LENGTH) return fail("a stored name has 1 to 9 characters");
  return acknowledged_request('E', name);
}

int Client::size(std::string_view name, std::uint16_t& size) {
  if (name.empty() || name.size() > MAX_NAME_LENGTH) return fail("a stored name has 1 to 9 characters");
  const Answer answer = request('G', "S" + std::string(name));
  if (answer.type != 'Y' || answer.length < SIZE_FIELD_LENGTH) return fail_with_answer(answer, "the size");
  size = get_size_field(std::span(in_.data(), SIZE_FIELD_LENGTH));
  return 0;
}

int Client::select(std::string_view name) {
  if (name.size() > MAX_NAME_LENGTH) return fail("a directory name has at most 9 characters");
  return acknowledged_request('T', name.empty() ? std::string_view(" ") : name);
}

// Loads the file again when a load fails on the line, up to VERIFY_ROUNDS times.
int Client::load_again(std::string_view name, std::vector<std::uint8_t>& file) {
  for (int attempt = 0; attempt < VERIFY_ROUNDS; ++attempt) {
    if (load(name, file) == 0) return 0;
  }
  return -1;
}

int Client::save_verified(std::string_view name, std::span<const std::uint8_t> file) {
  std::vector<std::uint8_t> back;
  for (int round = 0; round < VERIFY_ROUNDS; ++round) {
    if (save(name, file) != 0) return -1;
    if (load_again(name, back) != 0) return fail("saved, but it could not be loaded back to check: " + error_);
    if (std::equal(back.begin(), back.end(), file.begin(), file.end())) return 0;
  }
  return fail("the stored file kept differing from the file sent");
}

int Client::load_verified(std::string_view name, std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> previous;
  if (load_again(name, previous) != 0) return -1;
  for (int round = 0; round < VERIFY_ROUNDS; ++round) {
    if (load_again(name, file) != 0) return -1;
    if (file == previous) return 0;
    previous.swap(file);
  }
  return fail("the loaded copies kept differing");
}

}  // namespace crate::m100
