#include "core/handlers.h"

#include <algorithm>
#include <span>

#include "core/error_report.h"
#include "link/encoding.h"
#include "platform/files.h"
#include "store/store_lock_guard.h"

namespace crate {

namespace {

constexpr int NAME_AFTER_SUBCOMMAND = 1;  // a generic request's name follows its letter

// Reports the code and gives the handlers' failure value.
int fail(const HandlerContext& context, int code) {
  report_error(context.report, code);
  return -1;
}


int load_listing(const HandlerContext& context) {
  Store& store = context.store;
  context.request.file_type = 'X';
  if (store.read_directory() != 0) return fail(context, OPEN_FILE_ERROR);
  std::size_t count = 0;
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    if (store.directory.is_blank(slot)) continue;
    const DirectoryEntry& entry = store.directory.entries[slot];
    std::transform(entry.begin(), entry.end(), context.buffer.data.begin() + count,
                   [](char c) { return static_cast<std::uint8_t>(c); });
    count += ENTRY_SIZE;
  }
  context.buffer.count = static_cast<std::uint16_t>(count);
  return 0;
}

// Only the three Model 100 file types can be sent: document, BASIC, machine code.
bool is_sendable_type(char type) { return type == 'D' || type == 'B' || type == 'C'; }

// Takes the type letter after the first '.' of file_name; -1 when there is
// none or it is not sendable.
int take_file_type(CurrentRequest& request) {
  const StoreName& name = request.file_name;
  const auto end = std::find(name.begin(), name.end(), '\0');
  const auto dot = std::find(name.begin(), end, '.');
  if (dot == end) return -1;
  request.file_type = *(dot + 1);  // the NUL at the latest
  return is_sendable_type(request.file_type) ? 0 : -1;
}

// The data file at the current slot into the FileBuffer, whole or not at all.
int load_data_file(const HandlerContext& context) {
  const LoadOutcome outcome = context.store.read_data_file(context.buffer);
  return outcome == LoadOutcome::LOADED ? 0 : fail(context, load_error_code(outcome));
}

int load_stored_file(const HandlerContext& context) {
  Store& store = context.store;
  if (take_file_type(context.request) != 0) return fail(context, BAD_FILE_TYPE);
  if (store.read_directory() != 0) return fail(context, DIRECTORY_READ_ERROR);
  if (store.find_entry() != 0) return fail(context, FILE_NOT_FOUND_ERROR);
  store.set_slot_letter();
  return load_data_file(context);
}

// Blanks and deletes the files of the selected sub-directory: 0, or -1 after
// rewriting its directory with the failing entry blank too.
int delete_subdirectory_files(Store& store) {
  for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
    if (store.directory.is_blank(slot)) continue;
    store.current_slot = static_cast<std::int16_t>(slot);
    store.set_slot_letter();
    store.blank_entry(slot);
    if (store.files.remove(store.data_file()) != 0) {
      (void)store.write_directory();  // best effort: the deletes so far stay recorded
      return -1;
    }
  }
  return 0;
}

// Gives up a select: the main directory, and no sub-directory name.
void fail_select(const HandlerContext& context, int code) {
  context.store.return_to_main_directory();
  report_error(context.report, code);
}

}  // namespace

int store_error_code(StoreOutcome outcome) {
  switch (outcome) {
    case StoreOutcome::DIRECTORY_UNREADABLE: return DIRECTORY_READ_ERROR;
    case StoreOutcome::DIRECTORY_FULL: return DIRECTORY_FULL_ERROR;
    case StoreOutcome::DATA_NOT_CREATED: return OPEN_FILE_ERROR;
    case StoreOutcome::DIRECTORY_NOT_WRITTEN: return DIRECTORY_WRITE_ERROR;
    case StoreOutcome::STORED:
    case StoreOutcome::LENGTH_SHORT:
    case StoreOutcome::DATA_SHORT:
    case StoreOutcome::DATA_NOT_PLACED: break;
  }
  return FILE_WRITE_ERROR;
}

int load_error_code(LoadOutcome outcome) {
  return outcome == LoadOutcome::NOT_OPENED ? OPEN_FILE_ERROR : FILE_READ_ERROR;
}

int load_request_file(const HandlerContext& context) {
  if (context.listing_requested != 0) return load_listing(context);
  return load_stored_file(context);
}

int save_received_file(const HandlerContext& context) {
  const StoreOutcome outcome = context.store.store_file(context.buffer);
  return outcome == StoreOutcome::STORED ? 0 : fail(context, store_error_code(outcome));
}

void kill_file(const HandlerContext& context) {
  Store& store = context.store;
  take_name(context.request.file_name, context.packet_data, NAME_AFTER_SUBCOMMAND);
  if (context.request.directory_name[0] == ' ' && names_subdirectory(context.request.file_name)) {
    kill_subdirectory(context);
    return;
  }
  const StoreLockGuard guard(store.lock);
  if (!guard.held() || store.read_directory_to_change() != 0) return (void)fail(context, DIRECTORY_READ_ERROR);
  if (store.find_entry() != 0) return (void)fail(context, FILE_NOT_FOUND_ERROR);
  switch (store.kill_entry()) {
    case KillOutcome::KILLED: break;
    case KillOutcome::DIRECTORY_NOT_WRITTEN: return (void)fail(context, DIRECTORY_WRITE_ERROR);
    case KillOutcome::DATA_NOT_DELETED: return (void)fail(context, DELETE_FILE_ERROR);
  }
}

void kill_subdirectory(const HandlerContext& context) {
  Store& store = context.store;
  store.select_main_directory();
  const StoreLockGuard guard(store.lock);
  if (!guard.held() || store.read_directory_to_change() != 0) return (void)fail(context, DIRECTORY_READ_ERROR);
  if (store.find_entry() != 0) return (void)fail(context, FILE_NOT_FOUND_ERROR);
  const int slot = store.current_slot;
  store.set_directory_letter(slot);
  if (store.read_directory_to_change() != 0) {
    store.select_main_directory();
    return (void)fail(context, DIRECTORY_READ_ERROR);
  }
  if (delete_subdirectory_files(store) != 0) {
    store.select_main_directory();
    return (void)fail(context, DELETE_FILE_ERROR);
  }
  (void)context.files.remove(store.directory_file());  // a missing one is no failure
  store.select_main_directory();
  if (store.read_directory() != 0) return (void)fail(context, DIRECTORY_READ_ERROR);
  store.blank_entry(slot);
  if (store.write_directory() != 0) (void)fail(context, DIRECTORY_WRITE_ERROR);
}

void send_file_size(const HandlerContext& context, int sequence) {
  Store& store = context.store;
  take_name(context.request.file_name, context.packet_data, NAME_AFTER_SUBCOMMAND);
  if (store.read_directory() != 0) return (void)fail(context, DIRECTORY_READ_ERROR);
  if (store.find_entry() != 0) return (void)fail(context, FILE_NOT_FOUND_ERROR);
  store.set_slot_letter();
  std::uint16_t length = 0;
  const LoadOutcome read = store.read_data_length(length);
  if (read == LoadOutcome::NOT_OPENED) return (void)fail(context, OPEN_FILE_ERROR);
  if (read != LoadOutcome::LOADED) return (void)fail(context, FILE_READ_ERROR);
  // The length goes out as the answer only; the FileBuffer's count keeps
  // within the buffer, which a stored length need not.
  put_size_field(context.packet_data, 0, length);
  context.link.send_packet('Y', sequence, std::span(context.packet_data).first(SIZE_FIELD_LENGTH));
}

void select_subdirectory(const HandlerContext& context) {
  Store& store = context.store;
  const std::uint8_t first = context.packet_data[NAME_AFTER_SUBCOMMAND];
  // An empty name means the main directory too: taken as a name it would
  // match the first never-used entry and select a nameless sub-directory.
  if (first == ' ' || first == '\0') {
    store.return_to_main_directory();
    return;
  }
  take_name(context.request.file_name, context.packet_data, NAME_AFTER_SUBCOMMAND);
  store.select_main_directory();
  store.set_directory_name();
  // A stored name is selected as it is read, without the lock: nothing is
  // written, so a store that may not be written can still be walked.
  if (store.read_directory() != 0) return fail_select(context, DIRECTORY_READ_ERROR);
  if (store.find_entry() == 0) return store.enter_subdirectory(store.current_slot);
  // A new name is a change: the lock, and the directory read again under it
  // (another program may have made the name meanwhile).
  const StoreLockGuard guard(store.lock);
  if (!guard.held() || store.read_directory() != 0) return fail_select(context, DIRECTORY_READ_ERROR);
  if (store.find_entry() != 0) {
    if (store.directory.damaged) return fail_select(context, DIRECTORY_READ_ERROR);
    if (store.find_unused_entry() != 0) return fail_select(context, DIRECTORY_FULL_ERROR);
    store.store_entry_name();
    if (store.write_directory() != 0) return fail_select(context, DIRECTORY_WRITE_ERROR);
  }
  store.enter_subdirectory(store.current_slot);
}

}  // namespace crate
