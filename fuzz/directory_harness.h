// load_directory_file (and read_directory) of the Store on a directory file
// that holds the fuzz input, over in-memory files. The first byte's bits:
// 0 no directory file, 1 a file that never opens, 2 read_directory rather than
// load_directory_file, 3 a sub-directory (its slot from bits 4-7); the next
// nine bytes are the name searched for; the rest is the directory file.
//
// Whatever the length word and the file's size, the table holds the bytes
// the file has (at most 209) and blank entries after them, the directory is
// damaged exactly when the file is short or its length word is not 209, the
// searches give a slot of 0 to 18 or NO_SLOT, and the directory written back
// reads back the same, whole.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fakes/fake_files.h"
#include "fakes/fake_store_lock.h"
#include "fuzz_support.h"
#include "store/store.h"

namespace crate::fuzz {

inline constexpr DirectoryEntry FRESH_ENTRY{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', '\r', '\n'};

// The table as the file's bytes give it: those it has, blank entries after.
inline void check_table(const Directory& directory, std::span<const std::uint8_t> file) {
  const std::size_t word_size = std::min<std::size_t>(2, file.size());
  std::uint16_t length = 0;
  if (word_size > 0) length = file[0];
  if (word_size > 1) length = static_cast<std::uint16_t>(length | (file[1] << 8));
  FUZZ_CHECK(directory.length == length);
  const bool whole = file.size() >= 2 + static_cast<std::size_t>(DIRECTORY_SIZE) && length == DIRECTORY_SIZE;
  FUZZ_CHECK(directory.damaged == !whole);
  const std::size_t held =
      std::min<std::size_t>({length, static_cast<std::size_t>(DIRECTORY_SIZE), file.size() - word_size});
  for (std::size_t i = 0; i < static_cast<std::size_t>(DIRECTORY_SIZE); ++i) {
    const char expected = i < held ? static_cast<char>(file[word_size + i]) : FRESH_ENTRY[i % ENTRY_SIZE];
    FUZZ_CHECK(directory.entries[i / ENTRY_SIZE][i % ENTRY_SIZE] == expected);
  }
}

inline void check_slot(const Store& store, int result) {
  FUZZ_CHECK(result == 0 || result == -1);
  FUZZ_CHECK(store.current_slot >= 0 && store.current_slot <= NO_SLOT);
  FUZZ_CHECK((result == 0) == (store.current_slot < NO_SLOT));
}

inline void check_searches(Store& store, const CurrentRequest& request) {
  const int found = store.find_entry();
  check_slot(store, found);
  if (found == 0) {
    const DirectoryEntry& entry = store.directory.entries[static_cast<std::size_t>(store.current_slot)];
    FUZZ_CHECK(std::equal(entry.begin(), entry.begin() + NAME_SIZE, request.file_name.begin()));
  }
  const int free = store.find_free_entry();
  check_slot(store, free);
  if (free == 0) FUZZ_CHECK(store.directory.is_blank(store.current_slot));
}

// The directory written back: 211 bytes, length word 209, and it loads again
// as the same table.
inline void check_write_back(Store& store, fakes::FakeFiles& files, CurrentRequest& request) {
  const Directory written = store.directory;
  FUZZ_CHECK(store.write_directory() == 0);
  const std::string file = files.text(store.directory_file());
  FUZZ_CHECK(file.size() == 2 + static_cast<std::size_t>(DIRECTORY_SIZE));
  FUZZ_CHECK(static_cast<std::uint8_t>(file[0]) == DIRECTORY_SIZE && file[1] == 0);
  fakes::FakeStoreLock lock;
  Store again(files, lock, request);
  again.directory_file_name = store.directory_file_name;
  FUZZ_CHECK(again.load_directory_file() == 0);
  FUZZ_CHECK(again.directory.length == DIRECTORY_SIZE);
  FUZZ_CHECK(!store.directory.damaged && !again.directory.damaged);
  FUZZ_CHECK(again.directory.entries == written.entries);
}

inline void run_directory(std::span<const std::uint8_t> input) {
  InputReader in(input);
  const std::uint8_t choice = in.byte();
  CurrentRequest request;
  const auto name = in.bytes(NAME_SIZE);
  std::copy(name.begin(), name.end(), request.file_name.begin());
  const auto file = in.rest();

  fakes::FakeFiles files;
  fakes::FakeStoreLock lock;
  Store store(files, lock, request);
  store.select_main_directory();
  if ((choice & 8) != 0) store.set_directory_letter((choice >> 4) % ENTRY_COUNT);
  const bool present = (choice & 1) == 0;
  if (present) files.put(store.directory_file(), file);
  // It does not open, not even when looked at again under the lock.
  if (present && (choice & 2) != 0) files.refuse_open = std::string(store.directory_file());
  const bool opens = present && (choice & 2) == 0;

  if ((choice & 4) != 0) {
    const int result = store.read_directory();
    if (present && !opens) {
      // There but not opened: a failure, and the file keeps its bytes.
      FUZZ_CHECK(result == -1);
      FUZZ_CHECK(files.text(store.directory_file()) == std::string(file.begin(), file.end()));
      return;
    }
    FUZZ_CHECK(result == 0);  // a missing file is made, and these files never fail a write
    if (opens) check_table(store.directory, file);
    if (!opens) FUZZ_CHECK(files.text(store.directory_file()).size() == 2 + static_cast<std::size_t>(DIRECTORY_SIZE));
  } else {
    const int result = store.load_directory_file();
    FUZZ_CHECK(result == (opens ? 0 : -2));
    if (opens) check_table(store.directory, file);
  }
  FUZZ_CHECK(files.open_handles() == 0);
  files.refuse_open.clear();  // for the write back and its reading

  check_searches(store, request);
  if (store.find_entry() == 0 || store.find_free_entry() == 0) {
    store.store_entry_name();
    store.set_slot_letter();
    const std::string data_file(store.data_file());
    FUZZ_CHECK(data_file.size() == 10 && data_file[DIRECTORY_LETTER_INDEX] == store.directory_letter());
    FUZZ_CHECK(data_file[SLOT_LETTER_INDEX] >= 'A' && data_file[SLOT_LETTER_INDEX] < 'A' + ENTRY_COUNT);
  }
  check_write_back(store, files, request);
}

}  // namespace crate::fuzz
