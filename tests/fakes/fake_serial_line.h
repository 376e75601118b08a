// A SerialLine for tests: received bytes are scripted, every write is kept as
// one transmission, and the modem lines are switched by the test.
//
// Bytes queued with arrive() wait to be read; bytes queued with
// arrive_after_reads(n, ...) join them once n more reads (with or without a
// byte) have been made since the previous such arrival: a reply that comes
// while the program waits. A hook called after each write
// can script the answer to it. discard_input drops what waits (not what is yet
// to come). Received bytes are masked to 7 bits, as the real line does.
//
// discard_before_mark drops what waits up to the first SOH. The test can lose
// the line (lose, or lose_after_reads): it then gives nothing and takes no
// write, until reopen has been called reopens_to_come_back times.
//
// It is thread-safe: a reader thread may read while the test thread writes
// and arrives bytes. By default a read with nothing waiting returns at once
// (after advancing the clock given, if any); with real_waits set it blocks up
// to `wait` until a byte arrives, for a reader thread. It keeps every change
// of DTR and RTS and their state at each byte sent.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/fake_clock.h"
#include "platform/serial_line.h"

namespace crate::fakes {

class FakeSerialLine final : public SerialLine {
 public:
  FakeSerialLine() = default;
  explicit FakeSerialLine(FakeClock* clock) : clock_(clock) {}

  // --- the test's side ---
  void arrive(std::span<const std::uint8_t> bytes) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      waiting_.insert(waiting_.end(), bytes.begin(), bytes.end());
    }
    arrived_.notify_all();
  }
  void arrive(std::string_view bytes) {
    arrive(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  void arrive_after_reads(int reads, std::span<const std::uint8_t> bytes) {
    const std::lock_guard<std::mutex> lock(mutex_);
    later_.push_back(Later{reads, std::vector<std::uint8_t>(bytes.begin(), bytes.end())});
  }
  void arrive_after_reads(int reads, std::string_view bytes) {
    arrive_after_reads(reads, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  void set_modem_status(bool dsr, bool cts) {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_ = ModemStatus{dsr, cts};
  }
  void set_real_waits(bool on) {
    const std::lock_guard<std::mutex> lock(mutex_);
    real_waits_ = on;
  }
  // The line refuses every speed from now on, with this reason.
  void refuse_speed(std::string reason) {
    const std::lock_guard<std::mutex> lock(mutex_);
    speed_refusal_ = std::move(reason);
  }
  // The line is lost now (what waits goes with it), or once `reads` more
  // reads have been made; it may come back (can_come_back) and does so at
  // the reopen_tries-th call of reopen (0: never).
  void lose(std::string reason, bool comes_back = true, int reopen_tries = 1) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      lose_locked(std::move(reason), comes_back, reopen_tries);
    }
    arrived_.notify_all();
  }
  void lose_after_reads(int reads, std::string reason, bool comes_back = true, int reopen_tries = 1) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lose_after_ = Loss{reads, std::move(reason), comes_back, reopen_tries};
  }
  int reopens() const { return locked(reopens_); }
  int input_waits() const { return locked(input_waits_); }
  // The reads made with a wait (not those of bytes already waiting).
  int timed_reads() const { return locked(timed_reads_); }
  // Every write, one entry per call.
  std::vector<std::vector<std::uint8_t>> transmissions() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return transmissions_;
  }
  // Every byte written, all transmissions one after the other.
  std::string sent() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string all;
    for (const auto& t : transmissions_) all.append(t.begin(), t.end());
    return all;
  }
  std::size_t bytes_waiting() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size();
  }
  int discards() const { return locked(discards_); }
  int reads() const { return locked(reads_); }
  int speed() const { return locked(speed_); }
  std::vector<bool> dtr_rts_changes() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return dtr_rts_changes_;
  }
  bool dtr_rts() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return dtr_rts_;
  }
  // DTR and RTS at the moment of each byte sent.
  std::vector<bool> dtr_rts_at_send() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return dtr_rts_at_send_;
  }
  // Called after each write, outside the lock: may arrive() the answer.
  std::function<void(FakeSerialLine&, std::span<const std::uint8_t>)> on_write;

  // --- the program's side ---
  int set_speed(int bits_per_second, std::string& error) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!speed_refusal_.empty()) {
      error = speed_refusal_;
      return -1;
    }
    speed_ = bits_per_second;
    return 0;
  }
  void write(std::span<const std::uint8_t> bytes) override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!lost_reason_.empty()) return;
      transmissions_.emplace_back(bytes.begin(), bytes.end());
      dtr_rts_at_send_.insert(dtr_rts_at_send_.end(), bytes.size(), dtr_rts_);
    }
    if (on_write) on_write(*this, bytes);
  }
  std::optional<std::uint8_t> read_byte(std::chrono::milliseconds wait) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++reads_;
    if (lose_after_ && --lose_after_->reads <= 0) {
      Loss loss = *std::move(lose_after_);
      lose_after_.reset();
      lose_locked(std::move(loss.reason), loss.comes_back, loss.reopen_tries);
    }
    if (!lost_reason_.empty()) return std::nullopt;
    count_down_later();
    if (waiting_.empty()) ++timed_reads_;
    if (waiting_.empty() && real_waits_) {
      arrived_.wait_for(lock, wait, [this] { return !waiting_.empty(); });
    }
    if (waiting_.empty()) {
      if (clock_ != nullptr && !real_waits_) clock_->advance(wait);
      return std::nullopt;
    }
    const std::uint8_t byte = waiting_.front();
    waiting_.pop_front();
    return static_cast<std::uint8_t>(byte & 0x7F);
  }
  void discard_input() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++discards_;
    waiting_.clear();
  }
  void discard_before_mark() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    ++discards_;
    while (!waiting_.empty() && waiting_.front() != LINE_MARK) waiting_.pop_front();
  }
  // Bytes that are to come with the next reads come during the wait; with
  // real waits it blocks (up to INPUT_WAIT_LIMIT) until a byte arrives or the
  // line is lost.
  void wait_for_input(bool input_counts) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++input_waits_;
    if (!later_.empty()) {
      waiting_.insert(waiting_.end(), later_.front().bytes.begin(), later_.front().bytes.end());
      later_.pop_front();
    }
    if (real_waits_) {
      arrived_.wait_for(lock, INPUT_WAIT_LIMIT,
                        [&] { return (input_counts && !waiting_.empty()) || !lost_reason_.empty(); });
    }
  }
  bool lost() const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return !lost_reason_.empty();
  }
  std::string lost_reason() const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return lost_reason_;
  }
  bool can_come_back() const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return comes_back_;
  }
  bool reopen(std::chrono::milliseconds wait) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (lost_reason_.empty()) return true;
    ++reopens_;
    if (clock_ != nullptr) clock_->advance(wait);
    if (reopen_tries_ <= 0 || --reopen_tries_ > 0) return false;
    lost_reason_.clear();
    return true;
  }
  ModemStatus modem_status() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }
  void set_dtr_rts(bool on) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    dtr_rts_ = on;
    dtr_rts_changes_.push_back(on);
  }

 private:
  struct Later {
    int reads_left;
    std::vector<std::uint8_t> bytes;
  };
  struct Loss {
    int reads;
    std::string reason;
    bool comes_back;
    int reopen_tries;
  };
  static constexpr std::chrono::seconds INPUT_WAIT_LIMIT{5};  // reached only when a test fails

  void lose_locked(std::string reason, bool comes_back, int reopen_tries) {
    lost_reason_ = std::move(reason);
    comes_back_ = comes_back;
    reopen_tries_ = reopen_tries;
    waiting_.clear();
  }

  int locked(const int& value) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return value;
  }
  // Moves the bytes whose reads have passed to the waiting ones (lock held).
  void count_down_later() {
    while (!later_.empty() && later_.front().reads_left <= 0) {
      waiting_.insert(waiting_.end(), later_.front().bytes.begin(), later_.front().bytes.end());
      later_.pop_front();
    }
    if (!later_.empty()) --later_.front().reads_left;
  }

  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  FakeClock* clock_ = nullptr;
  std::deque<std::uint8_t> waiting_;
  std::deque<Later> later_;
  std::vector<std::vector<std::uint8_t>> transmissions_;
  std::vector<bool> dtr_rts_changes_;
  std::vector<bool> dtr_rts_at_send_;
  ModemStatus status_{};
  bool dtr_rts_ = false;
  bool real_waits_ = false;
  int discards_ = 0;
  int reads_ = 0;
  int timed_reads_ = 0;
  int input_waits_ = 0;
  int reopens_ = 0;
  int speed_ = 0;
  std::string speed_refusal_;
  std::string lost_reason_;  // empty: not lost
  bool comes_back_ = false;
  int reopen_tries_ = 0;
  std::optional<Loss> lose_after_;
};

}  // namespace crate::fakes
