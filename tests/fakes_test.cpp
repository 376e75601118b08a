// The fakes keep the promises of the interfaces they stand in for: what other
// tests learn through them holds for the host implementations too.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "fakes/fake_clock.h"
#include "fakes/fake_console.h"
#include "fakes/fake_files.h"
#include "fakes/fake_serial_line.h"
#include "fakes/fake_store_lock.h"
#include "fakes/bytes.h"

namespace crate {
namespace {

using fakes::FakeClock;
using fakes::FakeConsole;
using fakes::FakeFiles;
using fakes::FakeSerialLine;
using fakes::FakeStoreLock;
using std::chrono::milliseconds;

using fakes::bytes_of;

// The name is put in lower case and created in upper case, yet both reach one file, so lookups
// ignore case. Written bytes stay apart from the old contents until close returns 0.
TEST(FakeFilesTest, CreatedFileReplacesTheOldOneOnlyAtAGoodClose) {
  FakeFiles files;
  files.put("file01.dsk", "old");
  FileHandle file = files.create("FILE01.DSK");
  EXPECT_EQ(files.write(file, bytes_of("new")), 3);
  EXPECT_EQ(files.text("FILE01.DSK"), "old");
  EXPECT_EQ(files.close(file), 0);
  EXPECT_EQ(files.text("file01.dsk"), "new");

  file = files.create("FILE01.DSK");
  // Four bytes are offered and two are taken. The write reports 2 rather than -1, so the loss
  // shows in the count at once and again as -1 from the close.
  files.short_next_write = 2;
  EXPECT_EQ(files.write(file, bytes_of("full")), 2);
  EXPECT_EQ(files.close(file), -1);
  EXPECT_EQ(files.text("FILE01.DSK"), "new") << "a short write keeps the old file";

  // The file still exists here, so the first open can fail only because of this flag, and the
  // second shows that the flag clears itself.
  files.fail_next_open = true;
  EXPECT_EQ(files.open_read("FILE01.DSK"), NO_FILE);
  EXPECT_NE(files.open_read("FILE01.DSK"), NO_FILE) << "only the next call fails";
}

// Faults placed ahead by the index of a call, counted over every file: a
// write that keeps only some bytes, a close that fails and keeps the old file.
TEST(FakeFilesTest, FaultsComeAtTheCallOfTheirIndex) {
  FakeFiles files;
  files.put("A.DSK", "old");
  // Indexes start at zero, so 1 means the second call.
  files.short_write_at = 1;
  files.short_write_keeps = 1;
  files.fail_close_at = 1;
  const FileHandle first = files.create("A.DSK");
  EXPECT_EQ(files.write(first, bytes_of("ab")), 2);
  EXPECT_EQ(files.write(first, bytes_of("cd")), 1);  // the second write call
  // This failed close still counts as close 0, which is why fail_close_at = 1 strikes the second
  // file's close although all its bytes were written.
  EXPECT_EQ(files.close(first), -1);                 // failed by its short write
  const FileHandle second = files.create("A.DSK");
  EXPECT_EQ(files.write(second, bytes_of("new")), 3);
  EXPECT_EQ(files.close(second), -1);  // the second close call
  EXPECT_EQ(files.text("A.DSK"), "old");
  // Both faults are now spent: this file makes write 3 and close 2, past the index 1 set for each.
  const FileHandle third = files.create("A.DSK");
  EXPECT_EQ(files.write(third, bytes_of("new")), 3);
  EXPECT_EQ(files.close(third), 0);
  EXPECT_EQ(files.text("A.DSK"), "new");
  // A failed close gives up its handle too, so none of the three files stays open.
  EXPECT_EQ(files.open_handles(), 0);
}

TEST(FakeStoreLockTest, RefusesTheNextAcquireOrEveryOne) {
  FakeStoreLock lock;
  lock.fail_next_acquire = true;
  EXPECT_EQ(lock.acquire(), -1);
  EXPECT_EQ(lock.acquire(), 0);
  lock.release();
  // Unlike fail_next_acquire, this flag is not used up by a refusal.
  lock.refuse_every_acquire = true;
  EXPECT_EQ(lock.acquire(), -1);
  EXPECT_EQ(lock.acquire(), -1);
  EXPECT_EQ(lock.failure(), "the store is locked by another program");
  // Four calls were made, but only the one that returned 0 is counted.
  EXPECT_EQ(lock.acquisitions, 1);
  EXPECT_EQ(lock.releases, 1);
}

TEST(FakeConsoleTest, KeysComeAsDosGivesThemAndEscAtTheEnd) {
  FakeConsole console;
  console.type("+");
  // A key without a character takes two reads, first 0 and then its scan code.
  console.press(PcKey{0, scan::UP});
  console.write("x");
  EXPECT_TRUE(console.key_waiting());
  EXPECT_EQ(console.unflushed(), "");
  EXPECT_EQ(console.read_key(), '+');
  EXPECT_EQ(console.read_key(), 0);
  EXPECT_EQ(console.read_key(), scan::UP);
  EXPECT_FALSE(console.key_waiting());
  // With no keys left, a read returns ESC instead of blocking, and the read is counted.
  EXPECT_EQ(console.read_key(), FakeConsole::ESC);
  EXPECT_EQ(console.reads_past_end, 1);
}

TEST(FakeSerialLineTest, ScriptedBytesAreMaskedAndDiscardedLikeTheLine) {
  FakeClock clock;
  FakeSerialLine line(&clock);
  // The top bit is stripped on reading: 0xC1 & 0x7F = 0x41.
  line.arrive("\xc1");
  line.arrive_after_reads(2, "B");  // the third read finds it
  EXPECT_EQ(line.read_byte(milliseconds{1000}), std::optional<std::uint8_t>{0x41});
  EXPECT_FALSE(line.read_byte(milliseconds{1000}).has_value());
  // Only the empty second read moved the clock; the first found its byte and took no time.
  EXPECT_EQ(clock.now(), milliseconds{1000}) << "an empty read lets its wait pass";
  EXPECT_EQ(line.read_byte(milliseconds{1000}), std::optional<std::uint8_t>{'B'});
  line.arrive("stale");
  line.discard_input();
  EXPECT_FALSE(line.read_byte(milliseconds{0}).has_value());
  // The hook runs once per write, not per byte, so the two writes below leave two replies waiting.
  line.on_write = [](FakeSerialLine& l, std::span<const std::uint8_t>) { l.arrive("Y"); };
  line.write(bytes_of("ab"));
  line.write(bytes_of("c"));
  EXPECT_EQ(line.transmissions().size(), 2u);
  EXPECT_EQ(line.sent(), "abc");
  EXPECT_EQ(line.bytes_waiting(), 2u);
}

TEST(FakeSerialLineTest, ReaderThreadWaitsForBytesFromAnotherThread) {
  FakeSerialLine line;
  line.set_real_waits(true);
  std::string got;
  std::thread reader([&] {
    while (got.size() < 3) {
      if (const auto byte = line.read_byte(milliseconds{5000})) got += static_cast<char>(*byte);
    }
  });
  // The bytes may come before or during the reader's wait, and either order must work. Only the
  // reader touches got until the join, so it needs no lock.
  line.arrive("abc");
  reader.join();
  EXPECT_EQ(got, "abc");
}

}  // namespace
}  // namespace crate
