// The 200-byte receive ring of the V1.0 program, filled by the reader of the
// serial line as bytes arrive and emptied by the program.
//
// One writer (the reader thread, through ring_put) and one reader (the
// program, through ring_get and ring_clear) may use it at the same time
// without a lock: each side writes only its own index, and the indexes are
// atomics that publish the bytes (release on store, acquire on load). The ring
// holds at most RING_SIZE - 1 bytes; a byte that finds it full is dropped.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace crate {

inline constexpr int RING_SIZE = 200;
// What ring_get gives when the ring is empty; no 7-bit byte has this value.
inline constexpr int NO_DATA = 128;

struct RingBuffer {
  std::array<std::uint8_t, RING_SIZE> bytes{};
  std::atomic<std::uint16_t> read_index{0};   // next byte to take
  std::atomic<std::uint16_t> write_index{0};  // next place to fill
};

// Writer side: stores the byte when the ring has room. True when stored,
// false when the ring was full and the byte is dropped.
bool ring_put(RingBuffer& ring, std::uint8_t byte);
// Reader side: the oldest byte, or NO_DATA when the ring is empty.
int ring_get(RingBuffer& ring);
// Reader side: the oldest byte without taking it, or NO_DATA.
int ring_peek(const RingBuffer& ring);
// Reader side: drops every byte stored so far.
void ring_clear(RingBuffer& ring);
// Reader side: drops the bytes before the first `mark`, which stays with
// everything after it (all of them when no mark is there).
void ring_clear_before(RingBuffer& ring, std::uint8_t mark);
// Either side: true when no byte is waiting.
bool ring_empty(const RingBuffer& ring);

}  // namespace crate
