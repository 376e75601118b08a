/*
 * Translates link settings to and from the printable characters of a Send-Init. On the way out,
 * make_send_init encodes a side's settings and the builders copy them, with three more fields for
 * a full Kermit, into the caller's buffer. On the way in, apply_send_init decodes the first seven
 * fields into LinkParameters. It ignores CHKT and CAPAS, so a caller that wants those must ask
 * requested_block_check and announces_attributes. No state is kept between calls.
 */
#include "link/parameters.h"

#include <algorithm>
#include <cstddef>

#include "link/packet.h"

namespace crate {

namespace {

// 'Y' has to be tested first: it is no prefix character itself, so the second line would turn it
// into NO_BINARY_QUOTE, as it does 'N'.
std::uint8_t agreed_binary_quote(std::uint8_t qbin) {
  if (qbin == AGREE_BINARY_QUOTE) return SERVER_SEND_INIT[QBIN_FIELD];
  return prefix_character(qbin) ? qbin : NO_BINARY_QUOTE;
}

}  // namespace

SendInit make_send_init(const LinkParameters& own) {
  SendInit init{};
  init[MAXL_FIELD] = tochar(own.max_length);
  init[TIME_FIELD] = tochar(own.timeout);
  init[NPAD_FIELD] = tochar(own.pad_count);
  init[PADC_FIELD] = ctl(own.pad_char);
  init[EOL_FIELD] = tochar(own.end_of_line);
  init[QCTL_FIELD] = own.control_quote;
  init[QBIN_FIELD] = own.binary_quote;
  return init;
}

int build_send_init(std::span<std::uint8_t> buffer) { return build_send_init(buffer, SERVER_SEND_INIT); }

int build_send_init(std::span<std::uint8_t> buffer, const SendInit& own) {
  const std::size_t n = std::min(buffer.size(), own.size());
  std::copy_n(own.begin(), n, buffer.begin());
  return static_cast<int>(n);
}

int build_full_send_init(std::span<std::uint8_t> buffer, const SendInit& own, int block_check,
                         std::uint8_t capabilities) {
  std::array<std::uint8_t, FULL_SEND_INIT_LENGTH> full{};
  std::copy(own.begin(), own.end(), full.begin());
  full[CHKT_FIELD] = static_cast<std::uint8_t>('0' + valid_block_check(block_check));
  full[REPT_FIELD] = NO_REPEAT_PREFIX;
  full[CAPAS_FIELD] = capabilities;
  const std::size_t n = std::min(buffer.size(), full.size());
  std::copy_n(full.begin(), n, buffer.begin());
  return static_cast<int>(n);
}

int build_server_send_init(std::span<std::uint8_t> buffer, bool full_peer, int block_check) {
  return full_peer ? build_full_send_init(buffer, SERVER_SEND_INIT, block_check, ATTRIBUTE_CAPABILITY)
                   : build_send_init(buffer);
}

int requested_block_check(std::span<const std::uint8_t> data, int length) {
  // Both tests are needed: length decides whether the peer is a full Kermit, the span's size
  // whether the field can be read. With length 9, a CHKT of '3' still gives type 1.
  if (!full_send_init(length) || data.size() <= static_cast<std::size_t>(CHKT_FIELD)) return BLOCK_CHECK_1;
  const int chkt = data[CHKT_FIELD];
  return chkt == '0' + BLOCK_CHECK_2 || chkt == '0' + BLOCK_CHECK_3 ? chkt - '0' : BLOCK_CHECK_1;
}

bool announces_attributes(std::span<const std::uint8_t> data, int length) {
  if (!full_send_init(length) || data.size() <= static_cast<std::size_t>(CAPAS_FIELD)) return false;
  // For example '(' is 40, unchar gives 8, and the attribute bit is set.
  return (unchar(data[CAPAS_FIELD]) & CAPABILITY_ATTRIBUTES) != 0;
}

void apply_send_init(LinkParameters& parameters, std::span<const std::uint8_t> data, int length) {
  // A negative length counts as 0 and changes no field; characters past the seventh are not looked
  // at here.
  const int n = std::clamp(length, 0, std::min(SEND_INIT_LENGTH, static_cast<int>(data.size())));
  // Whether field f came, and its character.
  const auto has = [&](int field) { return n > field; };
  const auto d = [&](int field) { return data[static_cast<std::size_t>(field)]; };
  // A MAXL above 94 would let a data packet outgrow the packet buffers.
  if (has(MAXL_FIELD)) {
    parameters.max_length = static_cast<std::int16_t>(std::min(unchar(d(MAXL_FIELD)), MAX_PACKET_LENGTH));
  }
  // A TIME below 1 would leave the server reading no packet for the rest of the run.
  if (has(TIME_FIELD)) parameters.timeout = static_cast<std::int16_t>(std::max(unchar(d(TIME_FIELD)), MIN_TIMEOUT));
  if (has(NPAD_FIELD)) parameters.pad_count = static_cast<std::int16_t>(unchar(d(NPAD_FIELD)));
  // ctl undoes itself by flipping bit 64: '@' (64) gives a pad character of 0.
  if (has(PADC_FIELD)) parameters.pad_char = ctl(d(PADC_FIELD));
  if (has(EOL_FIELD)) parameters.end_of_line = static_cast<std::uint8_t>(unchar(d(EOL_FIELD)));
  if (has(QCTL_FIELD)) {
    parameters.control_quote = prefix_character(d(QCTL_FIELD)) ? d(QCTL_FIELD) : SERVER_SEND_INIT[QCTL_FIELD];
  }
  // The comparison below must follow both prefixes: a QCTL of '&' with a QBIN of 'Y' makes both
  // '&', and eighth-bit quoting is then dropped. It also catches a six-character Send-Init whose
  // QCTL equals the binary prefix kept from before.
  if (has(QBIN_FIELD)) parameters.binary_quote = agreed_binary_quote(d(QBIN_FIELD));
  // One character cannot be both prefixes: the data could not be told apart.
  if (parameters.binary_quote == parameters.control_quote) parameters.binary_quote = NO_BINARY_QUOTE;
}

}  // namespace crate
