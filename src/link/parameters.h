// The Send-Init parameters: the link settings taken from the other side, and
// the server's own fixed parameter characters.
//
// Both sides of a transfer use these: the server with its fixed SERVER_SEND_INIT,
// the m100 client with parameters of its own (make_send_init). Taking over the
// other side's parameters is bounded: whatever arrives, the values stay usable.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace crate {

// The fields of a Send-Init (and of an Init-Info and of their answers), in
// their order, by their Kermit names. The Model 100 speaks the first seven.
inline constexpr int MAXL_FIELD = 0;  // the longest packet the sender takes
inline constexpr int TIME_FIELD = 1;  // its time-out
inline constexpr int NPAD_FIELD = 2;  // pad characters before each packet
inline constexpr int PADC_FIELD = 3;  // the pad character, ctl of it
inline constexpr int EOL_FIELD = 4;   // the character after each packet
inline constexpr int QCTL_FIELD = 5;  // the control prefix
inline constexpr int QBIN_FIELD = 6;  // the eighth-bit prefix
inline constexpr int SEND_INIT_LENGTH = QBIN_FIELD + 1;
inline constexpr int MAX_PACKET_LENGTH = 94;  // a larger MAXL is taken as this
inline constexpr int MIN_TIMEOUT = 1;         // a smaller TIME is taken as this

// binary_quote when the other side does no eighth-bit quoting: a byte above
// 127 then cannot cross the 7-bit line.
inline constexpr std::uint8_t NO_BINARY_QUOTE = 0;
// A QBIN of 'Y': "I quote the eighth bit with the prefix you ask for".
inline constexpr std::uint8_t AGREE_BINARY_QUOTE = 'Y';

// The fields after the seven that the Model 100 speaks. A side whose
// Send-Init reaches CAPAS is a full Kermit (C-Kermit, G-Kermit); with it the
// block check is agreed from CHKT, and break packets end a transfer.
inline constexpr int CHKT_FIELD = 7;   // the block check type
inline constexpr int REPT_FIELD = 8;   // the repeat-count prefix
inline constexpr int CAPAS_FIELD = 9;  // the capabilities
inline constexpr int FULL_SEND_INIT_LENGTH = CAPAS_FIELD + 1;
inline constexpr std::uint8_t NO_REPEAT_PREFIX = ' ';  // REPT: no repeat counts
// The bits of CAPAS (after unchar). The only one spoken here is the
// attribute packet ('A': a file's type and exact length before its data);
// no long packets, sliding windows, resends or locking shifts.
inline constexpr int CAPABILITY_ATTRIBUTES = 8;
inline constexpr std::uint8_t NO_CAPABILITIES = ' ';                               // tochar(0)
inline constexpr std::uint8_t ATTRIBUTE_CAPABILITY = ' ' + CAPABILITY_ATTRIBUTES;  // '('

// True for the Send-Init of a full Kermit: `length` characters reach CAPAS.
// A Model 100 client that sends eight or nine is not one.
constexpr bool full_send_init(int length) { return length >= FULL_SEND_INIT_LENGTH; }

// The block check that a Send-Init of `length` characters asks for: 2 or 3
// when a full Kermit's CHKT is '2' or '3'; 1 for any other CHKT, and for a
// Send-Init that is not a full Kermit's.
int requested_block_check(std::span<const std::uint8_t> data, int length);

// True when a full Kermit's Send-Init of `length` characters announces
// attribute packets in its CAPAS.
bool announces_attributes(std::span<const std::uint8_t> data, int length);

// The characters a Kermit prefix may be: '!'..'>' and '`'..'~'.
constexpr bool prefix_character(int c) { return (c >= '!' && c <= '>') || (c >= '`' && c <= '~'); }

struct LinkParameters {
  std::int16_t max_length = 0;       // MAXL: 0 until the first Send-Init exchange
  std::int16_t timeout = 1;          // TIME: cycles of the byte wait
  std::int16_t pad_count = 0;        // NPAD
  std::uint8_t pad_char = 0;         // PADC
  std::uint8_t end_of_line = 13;     // EOL
  std::uint8_t control_quote = '#';  // QCTL
  std::uint8_t binary_quote = '&';   // QBIN
};

// The server's parameters: '~' '!' ' ' '@' '-' '#' '&'.
using SendInit = std::array<std::uint8_t, SEND_INIT_LENGTH>;
inline constexpr SendInit SERVER_SEND_INIT{'~', '!', ' ', '@', '-', '#', '&'};

// The seven parameter characters that announce `own`: tochar of MAXL, TIME,
// NPAD, ctl of PADC, tochar of EOL, QCTL and QBIN as they are.
SendInit make_send_init(const LinkParameters& own);

// Writes the server's seven parameter characters at the start of buffer
// (as many as fit; a PacketBuffer holds all seven). Gives the count written.
int build_send_init(std::span<std::uint8_t> buffer);
// The same with other parameter characters (the m100 client's own).
int build_send_init(std::span<std::uint8_t> buffer, const SendInit& own);
// A full Kermit's Send-Init: the seven of `own`, then CHKT (the digit of
// block_check, 1 for a value that is no type), REPT NO_REPEAT_PREFIX and
// CAPAS `capabilities` (NO_CAPABILITIES or ATTRIBUTE_CAPABILITY). Gives the
// count written (FULL_SEND_INIT_LENGTH, or as many as fit).
int build_full_send_init(std::span<std::uint8_t> buffer, const SendInit& own, int block_check,
                         std::uint8_t capabilities);
// The server's own Send-Init: for a full peer build_full_send_init of
// SERVER_SEND_INIT with block_check, announcing attribute packets; else the
// seven characters alone.
int build_server_send_init(std::span<std::uint8_t> buffer, bool full_peer, int block_check);

// Takes the other side's parameters from the first `length` characters of its
// Send-Init data (never more than data holds). Missing parameters keep their
// values; a MAXL above 94 is taken as 94 and a TIME below 1 as 1. The
// prefixes are agreed as Kermit does: a QCTL that is no prefix character
// gives '#'; a QBIN of 'Y' keeps the server's '&'; a QBIN of 'N', a blank,
// any other character that is no prefix character, or one equal to the
// control prefix gives NO_BINARY_QUOTE; another prefix character is taken.
void apply_send_init(LinkParameters& parameters, std::span<const std::uint8_t> data, int length);

}  // namespace crate
