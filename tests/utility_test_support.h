// What the File Transfer Utility's tests share: a console that gives up
// instead of hanging when its keys run out, and a fixture that wires a
// UtilityContext over the fakes (the DOS files of fakes/fake_files.h, names
// matched without regard to case as on the host, and fakes/fake_drives.h)
// with a fresh store.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/server_screen.h"
#include "fakes/bytes.h"
#include "fakes/fake_console.h"
#include "fakes/fake_drives.h"
#include "fakes/fake_files.h"
#include "fakes/fake_store_lock.h"
#include "fakes/recording_screen.h"
#include "fakes/store_images.h"
#include "platform/drives.h"
#include "platform/file_buffer.h"
#include "platform/files.h"
#include "store/store.h"
#include "utility/utility_context.h"
#include "utility/utility_profile.h"
#include "utility/utility_screen.h"

namespace crate::utility_test {

using fakes::byte_vector;
using fakes::Bytes;
using fakes::text_of;
inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A console that ends the test instead of hanging when a dialogue keeps
// reading after its script has run out.
class GuardedConsole final : public Console {
 public:
  explicit GuardedConsole(fakes::FakeConsole& console) : console_(console) {}
  void write(std::uint8_t byte) override { console_.write(byte); }
  void write(std::string_view bytes) override { console_.write(bytes); }
  void flush() override { console_.flush(); }
  bool key_waiting() override { return console_.key_waiting(); }
  std::uint8_t read_key() override {
    if (console_.reads_past_end > 20) throw std::runtime_error("the dialogue read past its script");
    return console_.read_key();
  }
  bool input_ended() const override { return console_.input_ended(); }

 private:
  fakes::FakeConsole& console_;
};

// A text as put_text writes it: a CR in front of every LF.
inline std::string crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class UtilityFixture : public testing::Test {
 public:
  UtilityFixture() { store.select_main_directory(); }
  ~UtilityFixture() override { EXPECT_EQ(files.bad_closes, 0) << "a file was closed that was not open"; }

  // Writes a directory file: the length word 209 and the named entries, the
  // rest blank.
  void put_directory(char letter, const std::vector<std::string_view>& names) {
    files.put(std::string("DIRY") + letter + ".DSK", fakes::directory_image(names));
  }
  // Writes a data file: the length word and the bytes.
  void put_data_file(std::string_view name, const Bytes& data) { files.put(name, fakes::data_image(text_of(data))); }
  void type(std::string_view keys) { console.type(keys); }
  const std::string& output() const { return console.output; }
  bool shown(std::string_view text) const { return console.output.find(text) != std::string::npos; }
  std::string error_prompt(std::string_view message) const {
    return "\x1b[23;0H\aERROR - " + std::string(message) + ",  press any key for menu.\a";
  }
  bool shown_error(std::string_view message) const { return shown(error_prompt(message)); }

  fakes::FakeFiles files;
  CurrentRequest request;
  fakes::FakeStoreLock lock;
  Store store{files, lock, request};
  FileBuffer buffer{29500};
  fakes::FakeConsole console;
  GuardedConsole guarded{console};
  AnsiUtilityScreen screen{guarded};
  fakes::FakeDrives drives;
  fakes::RecordingScreen server_screen;
  UtilityContext context{V3_UTILITY, screen, buffer, store, files, drives, server_screen};
};

}  // namespace crate::utility_test
