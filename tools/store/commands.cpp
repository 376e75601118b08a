#include "commands.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iomanip>
#include <span>

#include "bootstrap_posix.h"
#include "captured_file.h"
#include "core/error_report.h"
#include "core/handlers.h"
#include "core/line_config.h"
#include "platform/drives_posix.h"
#include "platform/file_buffer.h"
#include "platform/files_posix.h"
#include "platform/host_file.h"
#include "platform/log_sink.h"
#include "platform/store_lock_posix.h"
#include "repair.h"
#include "server_files.h"
#include "store/store.h"
#include "store/store_check.h"
#include "store/store_file_names.h"
#include "store/store_lock_guard.h"
#include "utility/store_to_dos.h"
#include "utility/visicalc_export.h"

namespace crate::store_tool {

namespace {

// The tool reads any length word a data file can hold; it stores only what
// the servers load (--max).
constexpr std::uint16_t TOOL_BUFFER_SIZE = 0xFFFF;
constexpr int NAME_COLUMN = NAME_SIZE + 2;
constexpr int SIZE_COLUMN = 6;
constexpr std::string_view SHARED_FILES[] = {LINE_CONFIG_NAME, TERMINAL_DEFINITION_FILE};

class Tool {
 public:
  Tool(Environment& environment, std::ostream& out, std::ostream& err)
      : environment_(environment), out_(out), err_(err) {}

  int run(const Options& options) {
    max_file_size_ = options.max_file_size;
    const std::string store = environment_.store == "." ? "the current directory" : escaped_text(environment_.store);
    if (options.verb != Verb::INIT && options.verb != Verb::BOOTSTRAP && !holds_store_files(drives_)) {
      const std::string init = environment_.store == "."
                                   ? "crate-store init"
                                   : "crate-store --store " + escaped_text(environment_.store) + " init";
      return fail(store + " is no store: it holds no file of one (DIRY?.DSK, FILE??.DSK, CTRL.MDM, IBMPC.D); " + init +
                  " makes one");
    }
    // A change of a store this user cannot write is refused with the reason,
    // not with the error report of the first write that fails.
    if (changes_the_store(options.verb) && !environment_.unwritable.empty()) {
      return fail("cannot change the store in " + store + ": " + environment_.unwritable);
    }
    switch (options.verb) {
      case Verb::LS: return ls(options.path.name);
      case Verb::GET: return get(options.path, options.file);
      case Verb::PUT: return put(options.file, options.path);
      case Verb::RM: return rm(options.path);
      case Verb::MKDIR: return mkdir(options.path.name);
      case Verb::RMDIR: return rmdir(options.path.name);
      case Verb::EXPORT_SHEET: return export_sheet(options.path, options.file);
      case Verb::INIT: return init();
      case Verb::CHECK: return check();
      case Verb::REPAIR: return repair();
      case Verb::BOOTSTRAP: return run_bootstrap(options.file, options.bootstrap, out_, err_);
    }
    return 1;
  }

 private:
  // The commands that always write the store (init and repair of a store
  // with nothing to make or mend write nothing).
  static bool changes_the_store(Verb verb) {
    return verb == Verb::PUT || verb == Verb::RM || verb == Verb::MKDIR || verb == Verb::RMDIR;
  }

  int fail(const std::string& text) {
    err_ << "crate-store: " << text << "\n";
    return 1;
  }
  int fail_code(const std::string& name, int code) { return fail(name + ": " + std::string(error_message(code))); }
  int lock_failed() { return fail("cannot change the store: " + environment_.lock.failure()); }

  // The selected directory's table without writing anything: a missing
  // file reads as an empty directory. 0, or -1 after the message.
  int load_table() {
    const int loaded = store_.load_directory_file();
    if (loaded == -2) store_.clear_directory();
    if (loaded == -1) return fail_code(std::string(store_.directory_file()), DIRECTORY_READ_ERROR) * -1;
    const std::string damage = damage_of_selected();
    if (!damage.empty()) {
      err_ << "crate-store: warning: " << store_.directory_file() << " is damaged (" << damage
           << "); run crate-store check\n";
    }
    return 0;
  }

  // What is wrong with the selected directory file; empty when it is whole or not there.
  std::string damage_of_selected() {
    const FileHandle file = files_.open_read(store_.directory_file());
    if (file == NO_FILE) return {};
    std::vector<std::uint8_t> bytes(DIRECTORY_FILE_SIZE + 1);
    const int got = read_up_to(files_, file, bytes);
    (void)files_.close(file);
    bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
    return directory_file_damage(bytes);
  }

  // A change refused with the server's error report. The store never
  // writes over a damaged directory file (read_directory_to_change): what is
  // wrong with it, and the way out, are added. 1.
  int refused(const std::string& name, int code) {
    if (!store_.directory.damaged) return fail_code(name, code);
    return fail(name + ": " + std::string(error_message(code)) + ": nothing was changed: " + damaged_text());
  }
  std::string damaged_text() {
    return std::string(store_.directory_file()) + " is damaged (" + damage_of_selected() +
           "); run crate-store check, then crate-store repair";
  }

  // Selects the main directory or the sub-directory of that name (which
  // must be there). 0, or -1 after the message.
  int select(const std::string& subdirectory) {
    store_.return_to_main_directory();
    if (subdirectory.empty()) return 0;
    const int loaded = store_.load_directory_file();
    request_.file_name = padded_name(subdirectory);
    if (loaded == -1) return -fail_code(std::string(store_.directory_file()), DIRECTORY_READ_ERROR);
    if (loaded == -2 || store_.find_entry() != 0) return -fail("no sub-directory " + subdirectory);
    store_.set_directory_name();
    store_.set_directory_letter(store_.current_slot);
    return 0;
  }

  // Selects a directory that is to be changed (the caller holds the lock),
  // reads it and takes the name. 0, or -1 after the message.
  int read_for_change(const std::string& subdirectory, const std::string& name) {
    if (select(subdirectory) != 0) return -1;
    if (store_.read_directory_to_change() != 0) return -refused(name, DIRECTORY_READ_ERROR);
    request_.file_name = padded_name(name);
    return 0;
  }

  // Finds a stored file and reads it whole, without the lock (every store
  // file is replaced whole). 0, or -1 after the message.
  int read_stored(const StoredPath& path, std::vector<std::uint8_t>& bytes) {
    if (select(path.subdirectory) != 0 || load_table() != 0) return -1;
    request_.file_name = padded_name(path.name);
    if (store_.find_entry() != 0) return -fail_code(path.name, FILE_NOT_FOUND_ERROR);
    store_.set_slot_letter();
    const LoadOutcome outcome = store_.read_data_file(buffer_);
    if (outcome != LoadOutcome::LOADED) return -fail_code(path.name, load_error_code(outcome));
    bytes.assign(buffer_.data.begin(), buffer_.data.begin() + buffer_.count);
    return 0;
  }

  // True for a host file that is a file of the store or of its servers in
  // the store directory (in any letter case), which a copy out never replaces.
  static bool names_store_file(const std::string& file) {
    if (file == "-") return false;
    const std::filesystem::path path(file);
    std::error_code error;
    if (!std::filesystem::equivalent(path.parent_path().empty() ? "." : path.parent_path(), ".", error)) return false;
    const std::string name = path.filename().string();
    std::string upper = name;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return is_store_directory_file(upper);
  }

  int write_host(const std::string& file, const std::vector<std::uint8_t>& bytes) {
    if (names_store_file(file)) return fail(escaped_text(file) + " is a file of the store: give another FILE");
    std::string error;
    return write_host_file(file, bytes, error) == 0 ? 0 : fail(error);
  }

  int ls(const std::string& subdirectory) {
    if (select(subdirectory) != 0 || load_table() != 0) return 1;
    for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
      if (store_.directory.is_blank(slot)) continue;
      const std::string_view name = entry_name(store_.directory.entries[slot]);
      request_.file_name = padded_name(name);
      // A damaged name's bytes never reach the terminal as they are.
      out_ << std::left << std::setw(NAME_COLUMN) << escaped_text(name) << std::right << std::setw(SIZE_COLUMN)
           << size_column(slot) << "\n";
    }
    return 0;
  }

  // The length of the file in a slot, "dir" for a sub-directory, "-" when
  // its data file cannot be read.
  std::string size_column(int slot) {
    if (store_.directory_letter() == MAIN_DIRECTORY_LETTER && names_subdirectory(request_.file_name)) return "dir";
    store_.current_slot = static_cast<std::int16_t>(slot);
    store_.set_slot_letter();
    std::uint16_t length = 0;
    return store_.read_data_length(length) == LoadOutcome::LOADED ? std::to_string(length) : "-";
  }

  int get(const StoredPath& path, const std::string& file) {
    std::vector<std::uint8_t> bytes;
    if (read_stored(path, bytes) != 0) return 1;
    return write_host(file, bytes);
  }

  int put(const std::string& file, const StoredPath& path) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    if (read_host_file(file, bytes, error) != 0) return fail(error);
    if (bytes.size() > max_file_size_) {
      return fail((file == "-" ? std::string("standard input") : escaped_text(file)) + ": " +
                  std::to_string(bytes.size()) + " bytes, more than a server can take (" +
                  std::to_string(max_file_size_) + ")");
    }
    const StoreLockGuard lock(environment_.lock);
    if (!lock.held()) return lock_failed();
    if (select(path.subdirectory) != 0) return 1;
    std::copy(bytes.begin(), bytes.end(), buffer_.data.begin());
    buffer_.count = static_cast<std::uint16_t>(bytes.size());
    request_.file_name = padded_name(path.name);
    const StoreOutcome outcome = store_.store_file(buffer_);
    return outcome == StoreOutcome::STORED ? 0 : refused(path.name, store_error_code(outcome));
  }

  int rm(const StoredPath& path) {
    const StoreLockGuard lock(environment_.lock);
    if (!lock.held()) return lock_failed();
    if (read_for_change(path.subdirectory, path.name) != 0) return 1;
    if (store_.find_entry() != 0) return fail_code(path.name, FILE_NOT_FOUND_ERROR);
    if (path.subdirectory.empty() && names_subdirectory(request_.file_name)) {
      return fail(path.name + " is a sub-directory: remove it with crate-store rmdir");
    }
    switch (store_.kill_entry()) {
      case KillOutcome::KILLED: return 0;
      case KillOutcome::DIRECTORY_NOT_WRITTEN: return fail_code(path.name, DIRECTORY_WRITE_ERROR);
      case KillOutcome::DATA_NOT_DELETED: break;
    }
    return fail_code(path.name, DELETE_FILE_ERROR);
  }

  int mkdir(const std::string& name) {
    const StoreLockGuard lock(environment_.lock);
    if (!lock.held()) return lock_failed();
    if (read_for_change("", name) != 0) return 1;
    if (store_.find_entry() == 0) return fail(name + " is there already");
    if (store_.find_free_entry() != 0) return fail_code(name, DIRECTORY_FULL_ERROR);
    store_.store_entry_name();
    if (store_.write_directory() != 0) return fail_code(name, DIRECTORY_WRITE_ERROR);
    store_.set_directory_letter(store_.current_slot);
    return store_.read_directory() == 0 ? 0 : fail_code(name, DIRECTORY_READ_ERROR);
  }

  // The data files that a sub-directory holds, listed or not.
  std::vector<std::string> data_files_of_selected() {
    std::vector<std::string> found;
    for (int slot = 0; slot < ENTRY_COUNT; ++slot) {
      store_.current_slot = static_cast<std::int16_t>(slot);
      store_.set_slot_letter();
      if (files_.exists(store_.data_file())) found.emplace_back(store_.data_file());
    }
    return found;
  }

  int rmdir(const std::string& name) {
    const StoreLockGuard lock(environment_.lock);
    if (!lock.held()) return lock_failed();
    if (read_for_change("", name) != 0) return 1;
    if (store_.find_entry() != 0) return fail_code(name, FILE_NOT_FOUND_ERROR);
    const int slot = store_.current_slot;
    store_.set_directory_letter(slot);
    const std::vector<std::string> data = data_files_of_selected();
    if (!data.empty()) {
      return fail(name + " is not empty (" + std::to_string(data.size()) + " data file(s), such as " + data.front() +
                  "): remove its files first");
    }
    if (files_.exists(store_.directory_file()) && files_.remove(store_.directory_file()) != 0) {
      return fail_code(name, DELETE_FILE_ERROR);
    }
    store_.select_main_directory();
    store_.blank_entry(slot);
    return store_.write_directory() == 0 ? 0 : fail_code(name, DIRECTORY_WRITE_ERROR);
  }

  int export_sheet(const StoredPath& path, const std::string& file) {
    std::vector<std::uint8_t> bytes;
    if (read_stored(path, bytes) != 0) return 1;
    CapturedFile converted;
    const FileHandle handle = converted.create(file);
    if (export_visicalc(converted, handle, bytes) != 0) return fail(path.name + ": the conversion failed");
    return write_host(file, converted.bytes());
  }

  // Puts a sample file into the store unless one is there. 0, or -1 after the message.
  int put_shared_file(std::string_view name) {
    if (files_.exists(name)) {
      // One that the servers cannot take is kept, but not in silence.
      const std::optional<std::string> problem =
          name == LINE_CONFIG_NAME ? line_config_problem(files_) : terminal_definition_problem(files_);
      if (!problem) {
        out_ << name << ": kept (there already)\n";
        return 0;
      }
      return -fail(*problem + " (kept: remove it and run crate-store init again for the sample)");
    }
    std::vector<std::uint8_t> bytes;
    std::string looked;
    for (const std::filesystem::path& directory : environment_.share_directories) {
      std::string error;
      if (read_host_file((directory / name).string(), bytes, error) == 0) {
        const FileHandle file = files_.create(name);
        const bool written = file != NO_FILE && files_.write(file, bytes) == static_cast<int>(bytes.size());
        if (file == NO_FILE || files_.close(file) != 0 || !written)
          return -fail(std::string(name) + ": cannot be written");
        out_ << name << ": written from " << (directory / name).string() << "\n";
        return 0;
      }
      looked += (looked.empty() ? "" : ", ") + directory.string();
    }
    return -fail("no sample " + std::string(name) + " found (looked in " + (looked.empty() ? "nothing" : looked) + ")");
  }

  int init() {
    const StoreLockGuard lock(environment_.lock);
    if (!lock.held()) return lock_failed();
    int result = 0;
    for (const std::string_view name : SHARED_FILES) result |= put_shared_file(name) != 0 ? 1 : 0;
    store_.select_main_directory();
    if (files_.exists(store_.directory_file())) {
      out_ << store_.directory_file() << ": kept (there already)\n";
      if (store_.load_directory_file() != 0)
        return fail_code(std::string(store_.directory_file()), DIRECTORY_READ_ERROR);
      if (store_.directory.damaged) return fail(damaged_text());
      return result;
    }
    if (store_.read_directory() != 0) return fail_code(std::string(store_.directory_file()), DIRECTORY_WRITE_ERROR);
    out_ << store_.directory_file() << ": made (an empty main directory)\n";
    return result;
  }

  // The store's files and temporaries, read under the lock. 0, or -1 after the message.
  int read_image(StoreImage& image) {
    if (read_store_image(files_, drives_, image) != 0 || list_temporaries(0, image.temporaries) < 0) {
      return -fail("the store's files cannot be read");
    }
    return 0;
  }

  // The image is read under the lock, so that it shows no change half made
  // (a new data file whose name is not yet in its directory).
  int check() {
    StoreImage image;
    {
      const StoreLockGuard lock(environment_.lock);
      if (!lock.held()) return fail("cannot check the store: " + environment_.lock.failure());
      if (read_image(image) != 0) return 1;
    }
    const CheckReport report = check_store(image, max_file_size_);
    for (const StoreFinding& finding : report.findings) out_ << finding.text << "\n";
    // What the servers read at start besides the store, as they read it.
    const std::vector<ServerFileFinding> server_files = server_file_findings(files_);
    for (const ServerFileFinding& finding : server_files) out_ << finding.text << "\n";
    const auto server_files_wrong = static_cast<std::size_t>(
        std::count_if(server_files.begin(), server_files.end(), [](const ServerFileFinding& f) { return f.wrong; }));
    const std::size_t wrong =
        server_files_wrong + static_cast<std::size_t>(std::count_if(report.findings.begin(), report.findings.end(),
                                                                    [](const StoreFinding& f) {
                                                                      return f.kind != Finding::TEMPORARY_IN_USE;
                                                                    }));
    out_ << report.directory_files << " directory file(s), " << report.data_files
         << " data file(s): " << (wrong == 0 ? std::string("nothing wrong") : std::to_string(wrong) + " thing(s) wrong")
         << "\n";
    return report.sound() && server_files_wrong == 0 ? 0 : 1;
  }

  int repair() {
    const StoreLockGuard lock(environment_.lock);
    if (!lock.held()) return lock_failed();
    return repair_store(store_, drives_, max_file_size_, out_, err_) == 0 ? 0 : 1;
  }

  Environment& environment_;
  std::ostream& out_;
  std::ostream& err_;
  PosixFiles files_;
  PosixDrives drives_;
  CurrentRequest request_;
  Store store_{files_, environment_.lock, request_};
  FileBuffer buffer_{TOOL_BUFFER_SIZE};
  std::size_t max_file_size_ = 0;
};

}  // namespace

int run_command(const Options& options, Environment& environment, std::ostream& out, std::ostream& err) {
  return Tool(environment, out, err).run(options);
}

}  // namespace crate::store_tool
