/*
 * Passes bytes from one writing thread to one reading thread through a circular array, without a
 * lock. ring_put fills the place at write_index and then moves that index on; the reader's
 * functions take from read_index until it meets write_index. Equal indexes mean empty, so one
 * place always stays unfilled to tell a full ring from an empty one.
 */
#include "v1/ring_buffer.h"

namespace crate {

namespace {

std::uint16_t next_index(std::uint16_t index) {
  // The index after 199 is 0.
  return static_cast<std::uint16_t>(index + 1 == RING_SIZE ? 0 : index + 1);
}

}  // namespace

bool ring_put(RingBuffer& ring, std::uint8_t byte) {
  const std::uint16_t write = ring.write_index.load(std::memory_order_relaxed);
  const std::uint16_t next = next_index(write);
  // Acquire: the reader is done with the place it has moved past.
  if (next == ring.read_index.load(std::memory_order_acquire)) return false;
  ring.bytes[write] = byte;
  // Stored after the byte, so a reader that sees the new index also sees the byte.
  ring.write_index.store(next, std::memory_order_release);
  return true;
}

int ring_get(RingBuffer& ring) {
  const std::uint16_t read = ring.read_index.load(std::memory_order_relaxed);
  if (read == ring.write_index.load(std::memory_order_acquire)) return NO_DATA;
  const std::uint8_t byte = ring.bytes[read];
  ring.read_index.store(next_index(read), std::memory_order_release);
  return byte;
}

int ring_peek(const RingBuffer& ring) {
  const std::uint16_t read = ring.read_index.load(std::memory_order_relaxed);
  if (read == ring.write_index.load(std::memory_order_acquire)) return NO_DATA;
  return ring.bytes[read];
}

void ring_clear_before(RingBuffer& ring, std::uint8_t mark) {
  // Peeks before each take, so the mark itself is left.
  for (int byte = ring_peek(ring); byte != NO_DATA && byte != mark; byte = ring_peek(ring)) ring_get(ring);
}

void ring_clear(RingBuffer& ring) {
  ring.read_index.store(ring.write_index.load(std::memory_order_acquire), std::memory_order_release);
}

bool ring_empty(const RingBuffer& ring) {
  return ring.read_index.load(std::memory_order_acquire) == ring.write_index.load(std::memory_order_acquire);
}

}  // namespace crate
