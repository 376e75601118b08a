// The store of Model 100 files: directory files DIRY?.DSK and data files
// FILE??.DSK in the current directory, and the in-memory copy of the directory
// read last.
//
// A directory file is 211 bytes: a little-endian length word (209 when
// written) and 19 entries of 11 bytes (nine name characters, CR, LF). A data
// file is a little-endian length word N and N bytes. The directory letter in
// the two name templates is the selected directory: '0' for the main one,
// 'A' + n for the sub-directory whose entry is in slot n of the main one.
//
// Calling order: select the directory letter, read_directory, find_entry or
// find_free_entry (which set current_slot), change the entry and
// write_directory, then set_slot_letter before the data file is touched. No
// operation reports an error to the user; the callers do.
//
// Other programs may serve the same store at the same time. Whatever reads a
// directory and then writes the store holds the store's lock for the whole
// of it (a StoreLockGuard over `lock`) and reads the directory under it;
// store_file does so itself. A sub-directory that stays selected from one
// request to the next is entered by name (enter_subdirectory): another
// program may remove it meanwhile, so every change in it first looks, under
// the lock, whether the main directory still holds its entry.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/current_request.h"
#include "platform/files.h"

namespace crate {

class StoreLock;

inline constexpr int ENTRY_COUNT = 19;
inline constexpr int ENTRY_SIZE = 11;
inline constexpr int DIRECTORY_SIZE = ENTRY_COUNT * ENTRY_SIZE;  // 209
inline constexpr char MAIN_DIRECTORY_LETTER = '0';
inline constexpr std::int16_t NO_SLOT = ENTRY_COUNT;  // current_slot after a failed search

// One directory entry: nine name characters, CR, LF.
using DirectoryEntry = std::array<char, ENTRY_SIZE>;

struct Directory {
  std::uint16_t length = DIRECTORY_SIZE;  // as last read or written
  // The file last read was shorter than 211 bytes or its length word was not
  // 209. The programs never write such a file, so it was cut or damaged
  // outside them and may have lost entries whose data files are still there:
  // it may be listed and loaded from, never changed.
  bool damaged = false;
  std::array<DirectoryEntry, ENTRY_COUNT> entries{};

  bool is_blank(int slot) const { return entries[slot][0] == ' '; }
};

// The length word in front of every store file: two bytes, low byte first.
inline constexpr std::size_t LENGTH_WORD_SIZE = 2;
using LengthWord = std::array<std::uint8_t, LENGTH_WORD_SIZE>;

LengthWord encode_length_word(std::uint16_t length);
std::uint16_t decode_length_word(const LengthWord& word);

// A name template: "DIRY?.DSK" or "FILE??.DSK" and its NUL.
using NameTemplate = std::array<char, 11>;
inline constexpr int DIRECTORY_LETTER_INDEX = 4;
inline constexpr int SLOT_LETTER_INDEX = 5;

// The name under which the directory listing is sent.
inline constexpr StoreName LISTING_NAME{'D', 'I', 'R', 'Y', '+', '+', '.', 'D', 'O', '\0'};

// A name as the store holds it: its first nine characters, blank-padded.
StoreName padded_name(std::string_view name);
// The name of an entry without its padding.
std::string_view entry_name(const DirectoryEntry& entry);

// True for a name that a kill in the main directory takes for a
// sub-directory's: a '.' followed by an 'S' among its nine characters.
bool names_subdirectory(const StoreName& name);

// The DOS name a template holds now (up to its NUL).
std::string_view template_name(const NameTemplate& name);

struct FileBuffer;

// The selected directory as a whole: its letter, the entry name of a
// sub-directory entered by name, and the request's sub-directory name; what
// the File Transfer Utility puts back when it returns to the server.
struct StoreSelection {
  char letter = MAIN_DIRECTORY_LETTER;
  StoreName entry = BLANK_NAME;
  StoreName directory_name = BLANK_NAME;
};

// How storing a file went; the callers turn it into their own messages.
enum class StoreOutcome {
  STORED,
  DIRECTORY_UNREADABLE,   // read_directory failed, the directory is damaged, or the lock could not be taken
  DIRECTORY_FULL,         // a new name found no blank entry whose files are not there (find_unused_entry)
  DATA_NOT_CREATED,       // the data file could not be created
  LENGTH_SHORT,           // its length word was not written whole
  DATA_SHORT,             // its data was not written whole
  DATA_NOT_PLACED,        // it could not take the old file's place
  DIRECTORY_NOT_WRITTEN,  // the new name could not be written into the directory
};

// How killing an entry went.
enum class KillOutcome {
  KILLED,
  DIRECTORY_NOT_WRITTEN,  // the directory without the entry could not be written: nothing changed
  DATA_NOT_DELETED,       // the entry is gone, its data file could not be deleted (or was missing)
};

// How reading a data file went.
enum class LoadOutcome {
  LOADED,
  NOT_OPENED,    // the data file could not be opened
  LENGTH_SHORT,  // its length word could not be read whole
  TOO_LONG,      // its length is more than the FileBuffer holds (nothing read)
  DATA_SHORT,    // its data could not be read whole
};

class Store {
 public:
  // Starts with a blank table; the templates still carry '?' until a
  // directory is selected. `lock` is the lock of the store in the current
  // directory.
  Store(Files& files, StoreLock& lock, CurrentRequest& request);

  // Loads the selected directory file; a missing one is made empty and
  // written, under the lock (taken here unless it is held already). 0 or
  // -1. A length word above 209 reads 209 bytes; a file shorter than its
  // length word leaves the rest of the table blank entries; either makes the
  // directory damaged.
  [[nodiscard]] int read_directory();
  // read_directory for a request that will change the store, under the
  // lock (taken here unless it is held already): -1 also when the directory
  // is damaged, so that nothing is written over it and no slot whose entry
  // it lost is taken again, and when the sub-directory entered by name is
  // gone (see enter_subdirectory).
  [[nodiscard]] int read_directory_to_change();
  // 0; -2 when the file cannot be opened; -1 when a read fails.
  [[nodiscard]] int load_directory_file();
  // Writes the whole directory file (length word 209), atomically: -1 when
  // the file cannot be created, -2 when it was created but not written whole
  // or not put in place (a full disk), and then the old file stays as it was.
  [[nodiscard]] int write_directory();
  // write_directory in two steps: the new file written whole beside the old
  // one (NO_FILE and failure -1 or -2 when it cannot be: nothing stays), then
  // put in its place (0, or -2 and the old file stays). Between the two, the
  // handle may instead be given up with Files::discard.
  [[nodiscard]] FileHandle write_directory_aside(int& failure);
  [[nodiscard]] int put_directory_in_place(FileHandle file);
  void clear_directory();

  // 0 and current_slot = the slot of file_name; -1 and current_slot = 19.
  [[nodiscard]] int find_entry();
  // 0 and current_slot = the first blank slot; -1 and current_slot = 19.
  [[nodiscard]] int find_free_entry();
  // The slot for a new entry, under the lock: the first blank one whose
  // files are not there, so that nothing that an entry lost left behind is
  // written over or taken over. A slot's files are its data file and, in the
  // main directory, the directory file and data files of the sub-directory
  // that the slot would lead to. 0 and current_slot = that slot; -1 and
  // current_slot = 19 when there is none, and then, when blank entries were
  // passed over, cause() names a file that holds one.
  [[nodiscard]] int find_unused_entry();
  // How many blank entries of the Directory a new name could take: those
  // whose files are not there (as find_unused_entry judges them).
  int unused_entries();
  // Copies file_name into the entry at current_slot (CR LF untouched); a
  // search must have found a slot first.
  void store_entry_name();
  // Writes a blank into the first character of the entry at `slot`.
  void blank_entry(int slot);

  // Stores the FileBuffer's first `count` bytes under file_name in the
  // selected directory, holding the lock throughout and reading the
  // directory afresh under it (DIRECTORY_UNREADABLE when the lock cannot be
  // taken or the directory is damaged): the name's entry is found, or a
  // blank one is taken (find_unused_entry). A new name's directory file is written aside
  // first (DIRECTORY_NOT_WRITTEN when it cannot be), then the data file of
  // the slot is put in place, then the directory file. A failure leaves
  // every store file as it was: never a listed name without its data, nor a
  // new data file that no entry lists.
  [[nodiscard]] StoreOutcome store_file(const FileBuffer& buffer);
  // Kills the entry at current_slot, which find_entry found in the directory
  // read to change under the lock: the directory file without it is written
  // first, then the data file is deleted, so no listed name is left without
  // its data. On a full disk, where the directory file cannot be written
  // aside, the data file is deleted first to make room and the directory
  // written then; should that still fail, the entry stays listed without
  // its data (DIRECTORY_NOT_WRITTEN).
  [[nodiscard]] KillOutcome kill_entry();
  // Writes the FileBuffer as the data file of the current slot (its letter set).
  [[nodiscard]] StoreOutcome write_data_file(const FileBuffer& buffer);
  // Reads the data file of the current slot (its letter set) into the
  // FileBuffer, whole or not at all: after any failure the count is 0, and a
  // length above the buffer's size reads none of the bytes.
  [[nodiscard]] LoadOutcome read_data_file(FileBuffer& buffer);
  // Reads only the length word of the data file of the current slot.
  [[nodiscard]] LoadOutcome read_data_length(std::uint16_t& length);

  void select_main_directory();
  // Selects the sub-directory whose entry is in `slot` of the main
  // directory, by its slot alone: for an operation that has just read the
  // main directory under the lock it holds throughout (a sub-directory's
  // kill, crate-store's rmdir, repair).
  void set_directory_letter(int slot);
  // Selects the sub-directory whose entry is in `slot` of the main
  // directory's table, now loaded, and keeps that entry's name: the
  // selection that outlives the request (a server's select, the utility's
  // choice, a crate-store path). From then on, each change in it (a save, a
  // kill, the making of its directory file) first reads the main directory
  // under the lock; when that slot no longer holds the name (another
  // program removed the sub-directory, or made another in its slot), the
  // change fails, the main directory is selected again
  // (return_to_main_directory) and cause() says why. A blank entry is
  // selected by its slot alone.
  void enter_subdirectory(int slot);
  StoreSelection selection() const;
  void restore_selection(const StoreSelection& selection);
  void set_slot_letter();
  void return_to_main_directory();
  void set_directory_name();
  void set_listing_name();

  // The directory letter now in the templates ('0', 'A'..'S').
  char directory_letter() const { return directory_file_name[DIRECTORY_LETTER_INDEX]; }
  std::string_view directory_file() const { return template_name(directory_file_name); }
  std::string_view data_file() const { return template_name(data_file_name); }

  // Why the last request failed, beyond its error code, for a log line or a
  // message: the lock's failure, else the store's own reason (a full
  // directory whose blank entries are held by files no entry lists, a
  // selected sub-directory that is gone); empty when there is none since
  // forget_cause.
  std::string_view cause() const;
  void forget_cause();

  Files& files;
  StoreLock& lock;
  CurrentRequest& request;
  Directory directory;
  std::int16_t current_slot = NO_SLOT;
  NameTemplate directory_file_name{"DIRY?.DSK"};
  NameTemplate data_file_name{"FILE??.DSK"};

 private:
  // The first file of a blank slot of the selected directory that is
  // there (find_unused_entry); empty when none is.
  std::string file_of_slot(int slot);
  // 0 unless a sub-directory entered by name is selected and the main
  // directory, read now, no longer holds its entry in its slot: -1, and
  // then the main directory is selected (unless the main directory could
  // not be read) and cause_ says why. The caller holds the lock.
  int check_entered_subdirectory();

  std::string cause_;
  StoreName entered_ = BLANK_NAME;  // the entry name of a sub-directory entered by name
};

}  // namespace crate
