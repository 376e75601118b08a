// Checking a whole store from outside the servers: every directory file
// whole (211 bytes, length word 209, CR LF closing each entry), every data
// file its length word and that many bytes, within what a server loads,
// every listed name with its data file, no data file or sub-directory that
// no entry leads to, and no temporary file that a killed writer left.
//
// The check works on an image of the store's files read at one moment, so
// a program can read it under the store lock and the benchmarks from a
// store directory of their own. The files are parsed by the store's own
// code (Store over the image); the check changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"
#include "store/store.h"

namespace crate {

class Drives;

inline constexpr std::size_t DIRECTORY_FILE_SIZE = LENGTH_WORD_SIZE + DIRECTORY_SIZE;  // 211: length word and entries
// No store file is longer than a data file with the largest length word.
inline constexpr std::size_t LARGEST_STORE_FILE = LENGTH_WORD_SIZE + 0xFFFF;

// The store's files as read at one moment.
struct StoreImage {
  // DIRY?.DSK and FILE??.DSK by their upper-case names; a file longer than
  // LARGEST_STORE_FILE is held with one byte more than that.
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::vector<TemporaryFile> temporaries;
  // Store file names that stand for something other than a regular file,
  // by upper-case name: what each is ("a directory"). The caller's to add,
  // as the temporaries are: no server can read such a file, and a new entry
  // passes over its slot.
  std::map<std::string, std::string> not_files;
};

// Reads the store files of the current directory (drive 0) through the
// seams; the temporaries are the caller's to add. 0, or -1 when the
// directory cannot be listed or a store file there cannot be read.
[[nodiscard]] int read_store_image(Files& files, Drives& drives, StoreImage& image);

// True for the name of a file of the store: DIRY?.DSK and FILE??.DSK with
// '0' or 'A'..'S' for the directory and 'A'..'S' for the slot.
bool is_store_file_name(const std::string& upper_case_name);

// True when the current directory (drive 0) holds a file of a store or of
// the servers that serve it (is_store_directory_file: DIRY?.DSK, FILE??.DSK,
// CTRL.MDM, IBMPC.D), in any letter case; false also when it cannot be listed.
bool holds_store_files(Drives& drives);

enum class Finding {
  DIRECTORY_DAMAGED,    // a directory file that is not 211 bytes, length word 209, CR LF after each entry
  DATA_DAMAGED,         // a data file that is not its length word and that many bytes
  DATA_TOO_LONG,        // a whole data file longer than the servers load
  DATA_MISSING,         // a listed name whose data file is not there
  DATA_ORPHAN,          // a data file that no entry lists
  DIRECTORY_ORPHAN,     // a sub-directory's directory file whose main entry is blank or a file's
  NAME_UNADDRESSABLE,   // a listed name that no Model 100 or tool can ask for (entry_name_problem)
  NOT_A_FILE,           // a store file's name that is a directory, a device or a link to nothing
  TEMPORARY_ABANDONED,  // a temporary file whose writer is gone
  TEMPORARY_IN_USE,     // a temporary file of a running writer (not wrong)
};

struct StoreFinding {
  Finding kind;
  char letter;                  // the directory letter ('0' the main one)
  int slot;                     // the slot of a data file or entry; -1 for a directory file
  std::string file;             // the store file concerned (the data file of a missing one)
  std::string text;             // what is wrong, for a person
  std::uint16_t length = 0;     // data files: the length word (0 when missing)
  std::size_t bytes_there = 0;  // data files: bytes after the length word
};

struct CheckReport {
  int directory_files = 0;
  int data_files = 0;
  std::vector<StoreFinding> findings;

  // True when no finding is wrong (a temporary file in use is not).
  bool sound() const;
  int count(Finding kind) const;
};

// Checks the image; `largest_loadable` is the most a server loads (the
// size of its file buffer).
CheckReport check_store(const StoreImage& image, std::size_t largest_loadable);

// What is wrong with the bytes of a directory file as a whole ("120 bytes,
// not 211"); empty for a whole one.
std::string directory_file_damage(std::span<const std::uint8_t> bytes);

// The table that can be read from a directory file's bytes, whatever its
// length word says: every entry whose nine name characters are all there,
// with CR LF after it; the others blank. What a repair writes back.
Directory salvage_directory(std::span<const std::uint8_t> bytes);

// The name of the data file of a slot ("FILE0A.DSK") and of a directory
// file ("DIRY0.DSK").
std::string data_file_name_of(char letter, int slot);
std::string directory_file_name_of(char letter);

}  // namespace crate
