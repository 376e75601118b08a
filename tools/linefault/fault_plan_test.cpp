// The fault model of linefault: the same seed gives the same faults, the
// rates come out as asked, and paced bytes leave one character time apart.
#include "fault_plan.h"

#include <gtest/gtest.h>

#include <numeric>

namespace crate::linefault {
namespace {

constexpr Nanoseconds MS = 1'000'000;

std::vector<std::uint8_t> counting_bytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  // The values wrap from 255 to 0, so longer runs hold every byte value, those with the eighth bit
  // set included.
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

// Passes bytes through a direction at time 0 and takes all that comes out.
std::vector<std::uint8_t> pass(Direction& direction, const std::vector<std::uint8_t>& bytes) {
  direction.accept(bytes.data(), bytes.size(), 0);
  std::vector<std::uint8_t> out;
  // No release time is later than this, so delayed and paced bytes come out as well.
  direction.take_due(INT64_MAX, out);
  return out;
}

TEST(LinefaultPlan, NoFaultsPassesEveryByteUnchanged) {
  Direction direction(FaultRates{}, Pace{}, 7);
  const auto bytes = counting_bytes(1000);
  EXPECT_EQ(pass(direction, bytes), bytes);
  EXPECT_EQ(direction.counts().bytes_out, 1000u);
}

TEST(LinefaultPlan, SameSeedSameFaults) {
  FaultRates rates;
  // 15% of 5000 bytes is about 750 faults, far too many for two different seeds to agree by
  // chance.
  rates.drop = rates.corrupt = rates.duplicate = 0.05;
  Direction first(rates, Pace{}, 42);
  Direction second(rates, Pace{}, 42);
  Direction other(rates, Pace{}, 43);
  const auto bytes = counting_bytes(5000);
  const auto out = pass(first, bytes);
  EXPECT_EQ(out, pass(second, bytes));
  EXPECT_NE(out, pass(other, bytes));
}

TEST(LinefaultPlan, EachFaultComesAtItsRate) {
  struct Case {
    const char* name;
    FaultRates rates;
    std::uint64_t FaultCounts::*count;
    long long length_change;  // per fault
  };
  // The braces fill drop, corrupt, duplicate and delay in that order, so each case has one kind of
  // fault switched on.
  const Case cases[] = {
      {"drop", {0.02, 0, 0, 0}, &FaultCounts::dropped, -1},
      {"corrupt", {0, 0.02, 0, 0}, &FaultCounts::corrupted, 0},
      {"duplicate", {0, 0, 0.02, 0}, &FaultCounts::duplicated, 1},
  };
  const auto bytes = counting_bytes(100000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Direction direction(c.rates, Pace{}, 1);
    const auto out = pass(direction, bytes);
    const auto faults = static_cast<long long>(direction.counts().*(c.count));
    // 100000 bytes at 0.02 give 2000 faults on average with a standard deviation of about 44, so
    // the margin is some 4.5 deviations; the fixed seed keeps the result the same from run to run.
    EXPECT_NEAR(static_cast<double>(faults), 2000.0, 200.0);
    // Ties the count to the bytes that really came out: 2000 drops must leave 98000 bytes, 2000
    // duplicates 102000.
    EXPECT_EQ(static_cast<long long>(out.size()), 100000 + faults * c.length_change);
  }
}

TEST(LinefaultPlan, CorruptionFlipsOneDataBitOrAny) {
  for (const bool any_bits : {false, true}) {
    SCOPED_TRACE(any_bits ? "any bits" : "one bit");
    // At a rate of 1.0 every draw, being below 1, is a corruption, so each byte can be checked
    // against its input.
    FaultRates rates{0, 1.0, 0, 0};
    rates.any_bits = any_bits;
    Direction direction(rates, Pace{}, 3);
    const auto bytes = counting_bytes(128);
    const auto out = pass(direction, bytes);
    ASSERT_EQ(out.size(), bytes.size());
    int multi_bit = 0;
    for (std::size_t i = 0; i < out.size(); ++i) {
      const int flipped = (out[i] ^ bytes[i]) & 0x7F;
      EXPECT_NE(flipped, 0) << i;
      EXPECT_EQ(out[i] & 0x80, bytes[i] & 0x80) << i;
      // Clearing the lowest set bit leaves something only when more than one was set: 0x06 & 0x05
      // is 0x04, but 0x04 & 0x03 is 0.
      if ((flipped & (flipped - 1)) != 0) ++multi_bit;
    }
    if (any_bits) EXPECT_GT(multi_bit, 0);
    else
      EXPECT_EQ(multi_bit, 0);
  }
}

TEST(LinefaultPlan, DelayHoldsTheByteAndAllBehindIt) {
  FaultRates rates{0, 0, 0, 1.0, 50 * MS};
  Direction direction(rates, Pace{}, 5);
  const std::uint8_t bytes[] = {'a', 'b'};
  direction.accept(bytes, 2, 0);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(direction.take_due(49 * MS, out), 0u);
  // Both delays count from the arrival at 0 and do not add up, so the second byte is due at 50 ms
  // too, not at 100.
  EXPECT_EQ(direction.take_due(50 * MS, out), 2u);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{'a', 'b'}));
}

TEST(LinefaultPlan, PacedBytesLeaveOneCharacterTimeApart) {
  const Pace pace{9600, 9};  // 937.5 microseconds a character
  Direction direction(FaultRates{}, pace, 1);
  const auto bytes = counting_bytes(3);
  direction.accept(bytes.data(), bytes.size(), 0);
  std::vector<std::uint8_t> out;
  EXPECT_EQ(direction.take_due(pace.character_time() - 1, out), 0u);
  EXPECT_EQ(direction.take_due(pace.character_time(), out), 1u);
  // The three bytes are due at one, two and three character times; the first has been taken
  // already.
  EXPECT_EQ(direction.take_due(3 * pace.character_time(), out), 2u);
  // A byte arriving after the line went idle takes one character time from then.
  direction.accept(bytes.data(), 1, 10 * MS);
  // The earlier bytes were done by about 2.8 ms, so the start is the arrival at 10 ms and not the
  // last release.
  EXPECT_EQ(direction.next_release(), 10 * MS + pace.character_time());
}

TEST(LinefaultPlan, PutBackBytesComeFirst) {
  Direction direction(FaultRates{}, Pace{}, 1);
  const std::uint8_t bytes[] = {'a', 'b', 'c'};
  direction.accept(bytes, 3, 0);
  std::vector<std::uint8_t> out;
  direction.take_due(0, out);
  direction.put_back(out.data() + 1, 2);
  out.clear();
  direction.take_due(0, out);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{'b', 'c'}));
  // Three went out, two were put back and the same two went out again: 3 - 2 + 2.
  EXPECT_EQ(direction.counts().bytes_out, 3u);
}

TEST(LinefaultPlan, RatesReadAsFractionsOrPercentages) {
  const std::pair<const char*, double> good[] = {{"0.01", 0.01}, {"1%", 0.01}, {"0.1%", 0.001}, {"0", 0}, {"1", 1}};
  for (const auto& [text, expected] : good) {
    // Outside the valid range, so a rate that parse_rate left unwritten would show up in the
    // comparison.
    double rate = -1;
    EXPECT_TRUE(parse_rate(text, rate)) << text;
    EXPECT_DOUBLE_EQ(rate, expected) << text;
  }
  for (const char* text : {"", "%", "x", "1.5", "-0.1", "200%", "0.1x"}) {
    double rate = 0;
    EXPECT_FALSE(parse_rate(text, rate)) << text;
  }
}

}  // namespace
}  // namespace crate::linefault
