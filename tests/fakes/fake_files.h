// Files for tests: an in-memory map from DOS name to bytes, with the same
// rules as the host: names are matched without regard to case (kept in upper
// case, "B:" prefix and all), a name with a drive prefix anywhere but in front
// cannot be created, a created file replaces the old one only at a successful
// close, and at most MAX_OPEN handles are open. The test reads back every
// call in `calls` and the bytes of every write in `writes`.
//
// The fault plan: the next open, create, write, close or remove can fail, the
// next write can be short (a full disk), a named file can refuse to open or to
// be created, and the read, write or close call of a given index (counted
// over every file from 0) can fail: the read gives -1, the write goes half
// through (or as far as told), the close fails. Reads can be cut to a few
// bytes a call, to show that short reads are carried on.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace crate::fakes {

class FakeFiles final : public Files {
 public:
  static constexpr int MAX_OPEN = 8;
  static constexpr FileHandle FIRST_HANDLE = 5;

  // --- the test's side ---
  void put(std::string_view name, std::string_view bytes) { files[key(name)] = {bytes.begin(), bytes.end()}; }
  void put(std::string_view name, std::span<const std::uint8_t> bytes) {
    files[key(name)] = {bytes.begin(), bytes.end()};
  }
  bool exists(std::string_view name) override { return files.count(key(name)) != 0; }
  bool contains(std::string_view name) const { return files.count(key(name)) != 0; }
  // The file's bytes as a string; empty when it does not exist.
  std::string text(std::string_view name) const {
    const auto it = files.find(key(name));
    return it == files.end() ? std::string() : std::string(it->second.begin(), it->second.end());
  }
  std::int64_t free_bytes() override { return free_space; }
  int open_handles() const {
    return static_cast<int>(std::count_if(open_.begin(), open_.end(), [](const Open& o) { return o.in_use; }));
  }

  std::map<std::string, std::vector<std::uint8_t>> files;  // upper-case name -> bytes
  std::vector<std::string> calls;    // "open_read NAME", "create NAME", "read 5", "write 5 n", "close 5",
                                     // "discard 5", "remove NAME"
  std::int64_t free_space = -1;      // what free_bytes tells
  int releases = 0;                  // calls of release_replaced
  std::function<void()> on_release;  // run at each of them
  bool fail_next_open = false;
  bool fail_next_create = false;
  bool fail_next_write = false;         // the write gives -1
  std::optional<int> short_next_write;  // the write takes only this many bytes
  bool fail_next_close = false;
  bool fail_next_remove = false;
  std::string refuse_open;                        // this name does not open
  std::string refuse_create;                      // this name cannot be created
  int read_error_at = -1;                         // index of the read call that gives -1
  int short_write_at = -1;                        // index of the write call that goes half through,
  int short_write_keeps = -1;                     // or only this many bytes when not -1
  int fail_close_at = -1;                         // index of the close call that fails
  std::size_t read_limit = 0;                     // when not 0, at most this many bytes a read
  std::vector<std::vector<std::uint8_t>> writes;  // the bytes of every write call, in order
  int reads = 0;                                  // read calls so far
  int closes = 0;                                 // close calls so far
  int bad_closes = 0;                             // closes of a handle that is not open (closed twice)

  // --- the program's side ---
  FileHandle open_read(std::string_view dos_name) override {
    calls.push_back("open_read " + std::string(dos_name));
    const auto it = files.find(key(dos_name));
    if (take(fail_next_open) || it == files.end() || same(dos_name, refuse_open)) return NO_FILE;
    return add(Open{true, false, false, it->first, it->second, 0});
  }
  FileHandle create(std::string_view dos_name) override {
    calls.push_back("create " + std::string(dos_name));
    if (take(fail_next_create) || dos_name.empty() || same(dos_name, refuse_create) ||
        dos_name.find(':', 2) != std::string_view::npos) {
      return NO_FILE;
    }
    return add(Open{true, true, false, key(dos_name), {}, 0});
  }
  int read(FileHandle file, std::span<std::uint8_t> bytes) override {
    calls.push_back("read " + std::to_string(file));
    Open* const o = find(file);
    if (o == nullptr || o->creating || reads++ == read_error_at) return -1;
    std::size_t count = std::min(bytes.size(), o->bytes.size() - o->position);
    if (read_limit != 0) count = std::min(count, read_limit);
    std::copy_n(o->bytes.begin() + static_cast<std::ptrdiff_t>(o->position), count, bytes.begin());
    o->position += count;
    return static_cast<int>(count);
  }
  int write(FileHandle file, std::span<const std::uint8_t> bytes) override {
    calls.push_back("write " + std::to_string(file) + " " + std::to_string(bytes.size()));
    Open* const o = find(file);
    if (o == nullptr || !o->creating) return -1;
    const bool half = static_cast<int>(writes.size()) == short_write_at;
    writes.emplace_back();
    if (take(fail_next_write)) {
      o->failed = true;
      return -1;
    }
    std::size_t count = bytes.size();
    if (short_next_write) {
      count = std::min(count, static_cast<std::size_t>(std::max(*short_next_write, 0)));
      short_next_write.reset();
      o->failed = count < bytes.size();
    }
    if (half && short_write_keeps < 0) {
      count /= 2;
      o->failed = true;
    } else if (half) {
      count = std::min(count, static_cast<std::size_t>(short_write_keeps));
      o->failed = count < bytes.size();
    }
    writes.back().assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    o->bytes.insert(o->bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<int>(count);
  }
  int close(FileHandle file) override {
    calls.push_back("close " + std::to_string(file));
    const bool failing = closes++ == fail_close_at;
    Open* const o = find(file);
    if (o == nullptr) {
      ++bad_closes;
      return -1;
    }
    const bool ok = !take(fail_next_close) && !failing && !o->failed;
    if (ok && o->creating) files[o->name] = o->bytes;
    *o = Open{};
    return ok ? 0 : -1;
  }
  void discard(FileHandle file) override {
    calls.push_back("discard " + std::to_string(file));
    Open* const o = find(file);
    if (o != nullptr) *o = Open{};
  }
  void release_replaced() override {
    ++releases;
    if (on_release) on_release();
  }
  int remove(std::string_view dos_name) override {
    calls.push_back("remove " + std::string(dos_name));
    if (take(fail_next_remove)) return -1;
    return files.erase(key(dos_name)) == 1 ? 0 : -1;
  }

 private:
  struct Open {
    bool in_use = false;
    bool creating = false;
    bool failed = false;
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::size_t position = 0;
  };

  static std::string key(std::string_view name) {
    std::string k(name);
    for (char& c : k) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return k;
  }
  static bool same(std::string_view a, std::string_view b) { return !b.empty() && key(a) == key(b); }
  static bool take(bool& flag) {
    const bool was = flag;
    flag = false;
    return was;
  }
  FileHandle add(Open o) {
    for (int i = 0; i < MAX_OPEN; ++i) {
      if (!open_[i].in_use) {
        open_[i] = std::move(o);
        return FIRST_HANDLE + i;
      }
    }
    return NO_FILE;
  }
  Open* find(FileHandle file) {
    const int i = file - FIRST_HANDLE;
    return (i >= 0 && i < MAX_OPEN && open_[i].in_use) ? &open_[i] : nullptr;
  }

  std::array<Open, MAX_OPEN> open_{};
};

}  // namespace crate::fakes
