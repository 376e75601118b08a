/*
 * Exercises a byte ring shared by one writer and one reader: order, capacity, wrap-around,
 * clearing and use from two threads. The single-threaded tests fill and drain the ring first where
 * they need the indexes at a chosen offset, then store across the end. The last two tests run a
 * writer thread against the test's own thread as reader, and join the writer before judging the
 * result.
 */
#include "v1/ring_buffer.h"

#include <gtest/gtest.h>

#include <string>

#include <thread>
#include <vector>

namespace crate {
namespace {

// Takes every byte waiting in the ring.
std::vector<int> drain(RingBuffer& ring) {
  std::vector<int> bytes;
  // NO_DATA is 128, so the tests store only values below it; a byte equal to it would end this
  // loop early.
  for (int byte = ring_get(ring); byte != NO_DATA; byte = ring_get(ring)) bytes.push_back(byte);
  return bytes;
}

TEST(RingBufferTest, EmptyRingGivesNoDataAndOneByteComesBackOnce) {
  RingBuffer ring;
  EXPECT_EQ(ring_get(ring), NO_DATA);
  EXPECT_EQ(NO_DATA, 128);
  ASSERT_TRUE(ring_put(ring, 'A'));
  EXPECT_FALSE(ring_empty(ring));
  EXPECT_EQ(ring_get(ring), 65);
  EXPECT_EQ(ring_get(ring), NO_DATA);
  EXPECT_TRUE(ring_empty(ring));
}

TEST(RingBufferTest, OverflowKeepsTheFirst199InOrderAndDropsTheRest) {
  RingBuffer ring;
  int stored = 0;
  for (int i = 0; i < 250; ++i) stored += ring_put(ring, static_cast<std::uint8_t>(i % 128)) ? 1 : 0;
  // One of the 200 places stays free: with all of them filled, both indexes would be equal, just
  // as in an empty ring.
  EXPECT_EQ(stored, RING_SIZE - 1);
  const std::vector<int> bytes = drain(ring);
  ASSERT_EQ(bytes.size(), 199u);
  for (int i = 0; i < 199; ++i) EXPECT_EQ(bytes[static_cast<std::size_t>(i)], i % 128) << i;
  // Room again once read.
  EXPECT_TRUE(ring_put(ring, 'Z'));
  EXPECT_EQ(ring_get(ring), 'Z');
}

TEST(RingBufferTest, BytesAcrossTheEndOfTheRingComeOutInOrder) {
  RingBuffer ring;
  // Move both indexes to 198.
  for (int i = 0; i < 198; ++i) ASSERT_TRUE(ring_put(ring, 0));
  drain(ring);
  ASSERT_EQ(ring.write_index.load(), 198);
  for (std::uint8_t byte : {'1', '2', '3', '4'}) ASSERT_TRUE(ring_put(ring, byte));  // 198, 199, 0, 1
  // 198 + 4 = 202, which wraps to 2 in a ring of 200.
  EXPECT_EQ(ring.write_index.load(), 2);
  EXPECT_EQ(drain(ring), (std::vector<int>{'1', '2', '3', '4'}));
  EXPECT_EQ(ring.read_index.load(), 2);
}

TEST(RingBufferTest, FullRingAcrossTheEndStillHolds199) {
  RingBuffer ring;
  for (int i = 0; i < 150; ++i) ASSERT_TRUE(ring_put(ring, 1));
  drain(ring);
  int stored = 0;
  while (ring_put(ring, static_cast<std::uint8_t>(stored % 100))) ++stored;
  // From index 150 the bytes fill 150 to 199, then 0 to 148, which leaves 149 as the free place.
  EXPECT_EQ(stored, 199);
  const std::vector<int> bytes = drain(ring);
  ASSERT_EQ(bytes.size(), 199u);
  for (int i = 0; i < 199; ++i) EXPECT_EQ(bytes[static_cast<std::size_t>(i)], i % 100);
}

TEST(RingBufferTest, ClearDropsEverythingStoredSoFar) {
  RingBuffer ring;
  for (std::uint8_t byte : {'a', 'b', 'c'}) ASSERT_TRUE(ring_put(ring, byte));
  ring_clear(ring);
  EXPECT_EQ(ring_get(ring), NO_DATA);
  ASSERT_TRUE(ring_put(ring, 'd'));
  EXPECT_EQ(ring_get(ring), 'd');
}

// A writer thread stores a long sequence, retrying while the ring is full, as
// a reader on this thread takes it: every byte must come out once, in order.
TEST(RingBufferTest, ClearBeforeAMarkKeepsTheMarkAndAllAfterIt) {
  RingBuffer ring;
  // The literal is split because a hex escape takes every hex digit after it: "\x01a" would be one
  // character.
  for (const char byte : std::string("xy\x01"
                                     "a\x01"
                                     "b"))
    ASSERT_TRUE(ring_put(ring, static_cast<std::uint8_t>(byte)));
  EXPECT_EQ(ring_peek(ring), 'x');
  // Drops 'x' and 'y' and stops at the first mark, so the second one stays too.
  ring_clear_before(ring, 1);
  std::string rest;
  for (int byte = ring_get(ring); byte != NO_DATA; byte = ring_get(ring)) rest += static_cast<char>(byte);
  EXPECT_EQ(rest,
            "\x01"
            "a\x01"
            "b");
  ASSERT_TRUE(ring_put(ring, 'z'));
  ring_clear_before(ring, 1);
  EXPECT_TRUE(ring_empty(ring)) << "no mark: all goes";
  EXPECT_EQ(ring_peek(ring), NO_DATA);
}

TEST(RingBufferTest, WriterThreadAndReaderKeepOrder) {
  constexpr int COUNT = 20000;
  RingBuffer ring;
  std::thread writer([&ring] {
    for (int i = 0; i < COUNT; ++i) {
      while (!ring_put(ring, static_cast<std::uint8_t>(i % 128))) std::this_thread::yield();
    }
  });
  int expected = 0;
  // A mismatch is remembered, not asserted: leaving the test with the thread unjoined would end
  // the program.
  bool in_order = true;
  while (expected < COUNT) {
    const int byte = ring_get(ring);
    if (byte == NO_DATA) {
      std::this_thread::yield();
      continue;
    }
    if (byte != expected % 128) in_order = false;
    ++expected;
  }
  writer.join();
  EXPECT_TRUE(in_order);
  EXPECT_EQ(ring_get(ring), NO_DATA);
}

// A writer that never waits while the reader clears now and then: whatever
// comes out is still a rising run of the sequence, never an old or torn byte.
TEST(RingBufferTest, ClearWhileWriterStoresGivesOnlyLaterBytesInOrder) {
  constexpr int COUNT = 20000;
  RingBuffer ring;
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < COUNT; ++i) {
      while (!ring_put(ring, static_cast<std::uint8_t>(i % 100))) std::this_thread::yield();
    }
    done.store(true);
  });
  int last = -1;
  int taken = 0;
  bool rising = true;
  // done is read before the ring is checked; it is set after the last store, so an empty ring then
  // stays empty.
  while (!done.load() || !ring_empty(ring)) {
    if (++taken % 97 == 0) {
      ring_clear(ring);
      // The byte after a clear can be any value, so the check skips one byte.
      last = -1;
      continue;
    }
    const int byte = ring_get(ring);
    if (byte == NO_DATA) continue;
    if (last != -1 && byte != (last + 1) % 100) rising = false;
    last = byte;
  }
  writer.join();
  EXPECT_TRUE(rising);
}

}  // namespace
}  // namespace crate
