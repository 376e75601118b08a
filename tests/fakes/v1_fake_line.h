// A thread-safe in-memory serial line for the tests of the V1.0 serial
// driver: the test feeds received bytes from its own thread, switches DSR and
// CTS, and reads back every byte sent and every change of DTR and RTS.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/serial_line.h"

namespace crate::fakes {

class V1FakeLine final : public SerialLine {
 public:
  // Bytes that the reader will receive, in order.
  void receive(std::span<const std::uint8_t> bytes) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      incoming_.insert(incoming_.end(), bytes.begin(), bytes.end());
    }
    changed_.notify_all();
  }
  void set_modem_status(bool dsr, bool cts) {
    const std::lock_guard<std::mutex> lock(mutex_);
    status_ = ModemStatus{dsr, cts};
  }
  std::vector<std::uint8_t> sent() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return sent_;
  }
  // Each set_dtr_rts call, in order.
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
  int speed() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return speed_;
  }
  std::size_t waiting() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return incoming_.size();
  }

  void set_speed(int bits_per_second) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    speed_ = bits_per_second;
  }
  void write(std::span<const std::uint8_t> bytes) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    sent_.insert(sent_.end(), bytes.begin(), bytes.end());
    dtr_rts_at_send_.insert(dtr_rts_at_send_.end(), bytes.size(), dtr_rts_);
  }
  std::optional<std::uint8_t> read_byte(std::chrono::milliseconds wait) override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, wait, [this] { return !incoming_.empty(); })) return std::nullopt;
    const std::uint8_t byte = incoming_.front();
    incoming_.pop_front();
    return static_cast<std::uint8_t>(byte & 0x7F);
  }
  void discard_input() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    incoming_.clear();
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
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::uint8_t> incoming_;
  std::vector<std::uint8_t> sent_;
  std::vector<bool> dtr_rts_changes_;
  std::vector<bool> dtr_rts_at_send_;
  ModemStatus status_{};
  bool dtr_rts_ = false;
  int speed_ = 0;
};

}  // namespace crate::fakes
