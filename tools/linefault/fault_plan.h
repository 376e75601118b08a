// The fault model of linefault: for each direction of the relay, which bytes
// are dropped, corrupted, duplicated or held back, decided from a seed, and
// when each byte that goes through is released (at once, or paced at a line
// rate).
//
// Everything here is host-independent and deterministic: the same seed and
// the same bytes in give the same decisions, whatever the timing. Times are
// nanoseconds on any monotonic clock the caller chooses.
#pragma once

#include <charconv>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace crate::linefault {

using Nanoseconds = std::int64_t;

struct FaultRates {
  double drop = 0;       // the byte is lost
  double corrupt = 0;    // one or more of its seven data bits are flipped
  double duplicate = 0;  // the byte arrives twice
  double delay = 0;      // the byte, and all behind it, is held back delay_ns
  Nanoseconds delay_ns = 50'000'000;
  // A corruption flips one of the seven data bits (line noise); with
  // any_bits it replaces them with any other value, which the one-character
  // block check cannot always tell (a change of 63 keeps the check).
  bool any_bits = false;

  double total() const { return drop + corrupt + duplicate + delay; }
};

// A line rate to pace at: each character takes bits / bits_per_second.
struct Pace {
  int bits_per_second = 0;  // 0: no pacing
  int bits_per_character = 10;

  Nanoseconds character_time() const {
    return bits_per_second > 0 ? 1'000'000'000LL * bits_per_character / bits_per_second : 0;
  }
};

struct FaultCounts {
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;
  std::uint64_t dropped = 0;
  std::uint64_t corrupted = 0;
  std::uint64_t duplicated = 0;
  std::uint64_t delayed = 0;
};

enum class Fault { NONE, DROP, CORRUPT, DUPLICATE, DELAY };

// The seeded decisions for one direction.
class FaultPlan {
 public:
  FaultPlan(const FaultRates& rates, std::uint64_t seed);

  // The fault for the next byte, and for a corruption the bits to flip
  // (never zero in the low seven bits, since the line masks the eighth).
  Fault next(std::uint8_t& flip);

 private:
  FaultRates rates_;
  std::mt19937_64 random_;
};

// One direction of the relay: bytes in, faults applied, bytes out at their
// release times, in order.
class Direction {
 public:
  Direction(const FaultRates& rates, const Pace& pace, std::uint64_t seed);

  // Takes bytes that arrived at `now`.
  void accept(const std::uint8_t* bytes, std::size_t count, Nanoseconds now);
  // Moves the bytes due at `now` into `out` (appending); gives how many.
  std::size_t take_due(Nanoseconds now, std::vector<std::uint8_t>& out);
  // Puts back bytes that could not be written (at the front, due at once).
  void put_back(const std::uint8_t* bytes, std::size_t count);
  bool empty() const { return queue_.empty(); }
  std::size_t pending() const { return queue_.size(); }
  // The release time of the first byte waiting; only when not empty().
  Nanoseconds next_release() const { return queue_.front().release; }
  // Forgets the bytes waiting (the other end is gone); gives how many.
  std::size_t discard();

  const FaultCounts& counts() const { return counts_; }

 private:
  struct Timed {
    std::uint8_t byte;
    Nanoseconds release;
  };
  void enqueue(std::uint8_t byte, Nanoseconds ready);

  FaultRates rates_;
  Pace pace_;
  FaultPlan plan_;
  std::deque<Timed> queue_;
  Nanoseconds last_release_ = 0;
  FaultCounts counts_;
};

// Reads a rate: a fraction ("0.01") or a percentage ("1%"), 0 to 1. False
// when the text is neither.
bool parse_rate(const std::string& text, double& rate);

// Reads a whole number from low to high, all of the text. False otherwise.
template <typename Number>
bool parse_number(std::string_view text, Number& value, Number low, Number high) {
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  return result.ec == std::errc() && result.ptr == text.data() + text.size() && value >= low && value <= high;
}

// "dropped 3, corrupted 2, duplicated 1, delayed 4 of 1200 bytes (1200 out)"
std::string describe(const FaultCounts& counts);

}  // namespace crate::linefault
