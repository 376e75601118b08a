/*
 * Decides the fate of each byte with a seeded generator and keeps the bytes that go on in a queue
 * with their release times. Bytes enter through accept, which asks the plan for a fault and
 * enqueues zero, one or two copies; they leave from the front through take_due once their time has
 * come. What the caller could not send goes back through put_back, which also takes it off the
 * outgoing count. The release time of the last byte queued carries over to the next.
 */
#include "fault_plan.h"

#include <algorithm>
#include <cstdlib>

namespace crate::linefault {

namespace {

constexpr std::uint8_t DATA_BITS = 0x7F;
constexpr int DATA_BIT_COUNT = 7;

}  // namespace

FaultPlan::FaultPlan(const FaultRates& rates, std::uint64_t seed) : rates_(rates), random_(seed) {}

Fault FaultPlan::next(std::uint8_t& flip) {
  // One draw per byte whatever the rates, so that a run with one kind of
  // fault switched off still sees the same bytes hit by the others.
  const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
  // From 0 to 126, so pick + 1 is 1 to 127 and never leaves the data bits unchanged. With single
  // flips, a pick of 9 gives 9 % 7 = 2 and flips 0x04.
  const int pick = std::uniform_int_distribution<int>(0, DATA_BITS - 1)(random_);
  const auto flip_value = static_cast<std::uint8_t>(rates_.any_bits ? pick + 1 : 1 << (pick % DATA_BIT_COUNT));
  // The rates lie end to end from 0: with drop 0.02 and corrupt 0.03, a u of 0.01 drops the byte
  // and one of 0.04 corrupts it.
  double edge = rates_.drop;
  if (u < edge) return Fault::DROP;
  edge += rates_.corrupt;
  if (u < edge) {
    flip = flip_value;
    return Fault::CORRUPT;
  }
  edge += rates_.duplicate;
  if (u < edge) return Fault::DUPLICATE;
  edge += rates_.delay;
  if (u < edge) return Fault::DELAY;
  return Fault::NONE;
}

Direction::Direction(const FaultRates& rates, const Pace& pace, std::uint64_t seed)
    : rates_(rates), pace_(pace), plan_(rates, seed) {}

void Direction::enqueue(std::uint8_t byte, Nanoseconds ready) {
  // A character leaves once the one before it has, and takes its own time
  // on the wire; bytes are never reordered.
  const Nanoseconds start = std::max(ready, last_release_);
  last_release_ = start + pace_.character_time();
  queue_.push_back({byte, last_release_});
}

void Direction::accept(const std::uint8_t* bytes, std::size_t count, Nanoseconds now) {
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t byte = bytes[i];
    std::uint8_t flip = 0;
    ++counts_.bytes_in;
    switch (plan_.next(flip)) {
      case Fault::NONE: enqueue(byte, now); break;
      case Fault::DROP: ++counts_.dropped; break;
      case Fault::CORRUPT:
        ++counts_.corrupted;
        byte ^= flip;
        enqueue(byte, now);
        break;
      case Fault::DUPLICATE:
        ++counts_.duplicated;
        enqueue(byte, now);
        enqueue(byte, now);
        break;
      case Fault::DELAY:
        ++counts_.delayed;
        enqueue(byte, now + rates_.delay_ns);
        break;
    }
  }
}

std::size_t Direction::take_due(Nanoseconds now, std::vector<std::uint8_t>& out) {
  std::size_t taken = 0;
  while (!queue_.empty() && queue_.front().release <= now) {
    out.push_back(queue_.front().byte);
    queue_.pop_front();
    ++taken;
  }
  counts_.bytes_out += taken;
  return taken;
}

void Direction::put_back(const std::uint8_t* bytes, std::size_t count) {
  // Each push goes to the front, so the bytes are taken last to first to keep their order.
  for (std::size_t i = count; i > 0; --i) queue_.push_front({bytes[i - 1], 0});
  counts_.bytes_out -= std::min<std::uint64_t>(counts_.bytes_out, count);
}

std::size_t Direction::discard() {
  const std::size_t count = queue_.size();
  queue_.clear();
  return count;
}

bool parse_rate(const std::string& text, double& rate) {
  if (text.empty()) return false;
  const bool percent = text.back() == '%';
  const std::string number = percent ? text.substr(0, text.size() - 1) : text;
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  // The whole number must be used up, which refuses "0.1x"; a lone "%" leaves it empty.
  if (number.empty() || end != number.c_str() + number.size()) return false;
  rate = percent ? value / 100.0 : value;
  return rate >= 0.0 && rate <= 1.0;
}

std::string describe(const FaultCounts& counts) {
  return "dropped " + std::to_string(counts.dropped) + ", corrupted " + std::to_string(counts.corrupted) +
         ", duplicated " + std::to_string(counts.duplicated) + ", delayed " + std::to_string(counts.delayed) + " of " +
         std::to_string(counts.bytes_in) + " bytes (" + std::to_string(counts.bytes_out) + " out)";
}

}  // namespace crate::linefault
