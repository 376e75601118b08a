#include "platform/telnet_filter.h"

#include <libtelnet.h>

#include <algorithm>
#include <new>

namespace crate {
namespace {

constexpr std::uint8_t CR = 13;
constexpr std::uint8_t NUL = 0;

// What this side will do and wants the other side to do; libtelnet refuses
// every option not named here.
const telnet_telopt_t OPTIONS[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_ECHO, TELNET_WONT, TELNET_DONT},
    {TELNET_TELOPT_LINEMODE, TELNET_WONT, TELNET_DONT},
    {-1, 0, 0},
};

}  // namespace

TelnetFilter::TelnetFilter() : telnet_(telnet_init(OPTIONS, &TelnetFilter::on_event, 0, this)) {
  if (telnet_ == nullptr) throw std::bad_alloc();
}

TelnetFilter::~TelnetFilter() { telnet_free(telnet_); }

void TelnetFilter::start() {
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
  telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
}

std::size_t TelnetFilter::receive(std::span<const std::uint8_t> raw, std::span<std::uint8_t> data) {
  data_ = data.first(std::min(data.size(), raw.size()));
  data_count_ = 0;
  // A byte at a time: libtelnet then reads a broken sub-negotiation (an IAC
  // followed by neither SE nor IAC inside one) the same however the bytes
  // came, which it does not when it is given them together.
  for (const std::uint8_t& byte : raw) telnet_recv(telnet_, reinterpret_cast<const char*>(&byte), 1);
  data_ = {};
  return data_count_;
}

void TelnetFilter::send(std::span<const std::uint8_t> bytes) {
  sending_data_ = true;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != CR || binary_out_) continue;
    // Outside binary mode a bare CR goes as CR NUL.
    telnet_send(telnet_, reinterpret_cast<const char*>(bytes.data() + start), i + 1 - start);
    const char nul = static_cast<char>(NUL);
    telnet_send(telnet_, &nul, 1);
    start = i + 1;
  }
  telnet_send(telnet_, reinterpret_cast<const char*>(bytes.data() + start), bytes.size() - start);
  sending_data_ = false;
}

void TelnetFilter::take(std::size_t count) {
  outgoing_.erase(outgoing_.begin(),
                  outgoing_.begin() + static_cast<std::ptrdiff_t>(std::min(count, outgoing_.size())));
}

void TelnetFilter::take_data(const char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    const bool dropped = after_cr_ && byte == NUL;
    after_cr_ = byte == CR;
    if (dropped || data_count_ >= data_.size()) continue;
    data_[data_count_++] = byte;
  }
}

void TelnetFilter::on_event(telnet_t* /*telnet*/, telnet_event_t* event, void* self_pointer) {
  auto* const self = static_cast<TelnetFilter*>(self_pointer);
  switch (event->type) {
    case TELNET_EV_DATA: self->take_data(event->data.buffer, event->data.size); break;
    case TELNET_EV_SEND: {
      if (!self->sending_data_ && self->outgoing_.size() + event->data.size > MAX_PENDING_ANSWERS) break;
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(event->data.buffer);
      self->outgoing_.insert(self->outgoing_.end(), bytes, bytes + event->data.size);
      break;
    }
    case TELNET_EV_DO:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) self->binary_out_ = true;
      break;
    case TELNET_EV_DONT:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) self->binary_out_ = false;
      break;
    case TELNET_EV_WILL:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) self->binary_in_ = true;
      break;
    case TELNET_EV_WONT:
      if (event->neg.telopt == TELNET_TELOPT_BINARY) self->binary_in_ = false;
      break;
    default: break;  // commands, sub-negotiations, warnings: taken off, nothing to do
  }
}

}  // namespace crate
