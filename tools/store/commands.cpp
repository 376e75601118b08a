#include "commands.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iomanip>
#include <sstream>
#include <span>

#include "bootstrap_posix.h"
#include "captured_file.h"
#include "core/error_report.h"
#include "core/line_config.h"
#include "platform/drives_posix.h"
#include "platform/files_posix.h"
#include "platform/host_file.h"
#include "platform/log_sink.h"
#include "repair.h"
#include "server_files.h"
#include "store_edits.h"
#include "store_image_posix.h"
#include "store_mount.h"
#include "store/store.h"
#include "store/store_check.h"
#include "store/store_file_names.h"
#include "store/store_lock_guard.h"
#include "utility/visicalc_export.h"

namespace crate::store_tool {

namespace {

constexpr int NAME_COLUMN = NAME_SIZE + 2;
constexpr int SIZE_COLUMN = 6;
constexpr std::string_view SHARED_FILES[] = {LINE_CONFIG_NAME, TERMINAL_DEFINITION_FILE};

class Tool {
 public:
  Tool(const Options& options, Environment& environment, std::ostream& out, std::ostream& err)
      : environment_(environment), out_(out), err_(err), max_file_size_(options.max_file_size) {}

  int run(const Options& options) {
    const std::string store = environment_.store == "." ? "the current directory" : escaped_text(environment_.store);
    if (options.verb != Verb::INIT && options.verb != Verb::BOOTSTRAP && options.verb != Verb::UMOUNT &&
        !holds_store_files(drives_)) {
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
      case Verb::MOUNT: return mount(options);
      case Verb::UMOUNT: return run_unmount(options.file, err_);
    }
    return 1;
  }

 private:
  // The commands that always write the store (init and repair of a store
  // with nothing to make or mend write nothing; a mount refuses each change
  // of its own).
  static bool changes_the_store(Verb verb) {
    return verb == Verb::PUT || verb == Verb::RM || verb == Verb::MKDIR || verb == Verb::RMDIR;
  }

  int fail(const std::string& text) {
    err_ << "crate-store: " << text << "\n";
    return 1;
  }
  int fail_code(const std::string& name, int code) { return fail(code_message(name, code)); }
  int lock_failed() { return fail("cannot change the store: " + environment_.lock.failure()); }
  // The result of an edit: its warning, and its message when it failed. 0 or 1.
  int told(const EditResult& result) {
    if (!result.warning.empty()) err_ << "crate-store: " << result.warning << "\n";
    return result.ok() ? 0 : fail(result.message);
  }

  // True for a host file in the store directory named as a file of the
  // store or an entry of its servers (is_store_directory_entry, in any
  // letter case), which a copy out never replaces.
  static bool names_store_file(const std::string& file) {
    if (file == "-") return false;
    const std::filesystem::path path(file);
    std::error_code error;
    if (!std::filesystem::equivalent(path.parent_path().empty() ? "." : path.parent_path(), ".", error)) return false;
    return is_store_directory_entry(path.filename().string());
  }

  int write_host(const std::string& file, const std::vector<std::uint8_t>& bytes) {
    const std::string give_another = ", a file of the store in its directory: give another FILE";
    if (names_store_file(file)) return fail(escaped_text(file) + " is" + give_another.substr(1));
    // The write follows a link: where it leads counts too.
    if (const std::string target = host_file_target(file); target != file && names_store_file(target)) {
      return fail(escaped_text(file) + " leads to " + escaped_text(target) + give_another);
    }
    std::string error;
    return write_host_file(file, bytes, error) == 0 ? 0 : fail(error);
  }

  // Each entry and its length, "dir" for a sub-directory, "-" when its data
  // file cannot be read.
  int ls(const std::string& subdirectory) {
    std::vector<ListedEntry> entries;
    const EditResult result = edits_.list(subdirectory, entries);
    if (told(result) != 0) return 1;
    for (const ListedEntry& entry : entries) {
      const std::string size = entry.subdirectory ? "dir" : entry.length < 0 ? "-" : std::to_string(entry.length);
      // A damaged name's bytes never reach the terminal as they are.
      out_ << std::left << std::setw(NAME_COLUMN) << escaped_text(entry.name) << std::right << std::setw(SIZE_COLUMN)
           << size << "\n";
    }
    return 0;
  }

  int get(const StoredPath& path, const std::string& file) {
    std::vector<std::uint8_t> bytes;
    if (told(edits_.read(path, bytes)) != 0) return 1;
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
    return told(edits_.put(path, bytes));
  }

  int mount(const Options& options) {
    MountOptions mount;
    mount.mount_point = options.file;
    mount.store = std::filesystem::current_path().string();
    mount.read_only = options.read_only;
    mount.foreground = options.foreground;
    mount.fuse_options = options.fuse_options;
    mount.max_file_size = max_file_size_;
    return run_mount(mount, environment_.lock, err_);
  }

  int rm(const StoredPath& path) { return told(edits_.remove(path)); }
  int mkdir(const std::string& name) { return told(edits_.make_subdirectory(name)); }
  int rmdir(const std::string& name) { return told(edits_.remove_subdirectory(name)); }

  // A stored file too short to be a spreadsheet is converted as the File
  // Transfer Utility converts it, to a sheet without a cell, but told.
  int export_sheet(const StoredPath& path, const std::string& file) {
    std::vector<std::uint8_t> bytes;
    if (told(edits_.read(path, bytes)) != 0) return 1;
    if (bytes.size() <= SHEET_HEADER_SIZE) {
      err_ << "crate-store: warning: " << path.name << ": " << bytes.size()
           << " byte(s), no spreadsheet (its header alone is " << SHEET_HEADER_SIZE
           << " bytes, then its cells): the VisiCalc text holds no cell, as the File Transfer Utility makes it\n";
    }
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
      if (store_.directory.damaged) return fail(edits_.damaged_text());
      return result;
    }
    if (store_.read_directory() != 0) return fail_code(std::string(store_.directory_file()), DIRECTORY_WRITE_ERROR);
    out_ << store_.directory_file() << ": made (an empty main directory)\n";
    return result;
  }

  // The store's files and temporaries, read under the lock. 0, or -1 after the message.
  int read_image(StoreImage& image) {
    if (read_whole_store_image(files_, drives_, image) != 0) return -fail("the store's files cannot be read");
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

  // What was mended, or that nothing was, as check says "nothing wrong".
  int repair() {
    const StoreLockGuard lock(environment_.lock);
    if (!lock.held()) return lock_failed();
    std::ostringstream done;
    const int repaired = repair_store(store_, drives_, max_file_size_, done, err_);
    out_ << done.str();
    if (repaired == 0 && done.str().empty()) out_ << "nothing to repair\n";
    return repaired == 0 ? 0 : 1;
  }

  Environment& environment_;
  std::ostream& out_;
  std::ostream& err_;
  std::size_t max_file_size_;
  StoreEdits edits_{environment_.lock, max_file_size_};
  Store& store_ = edits_.store();
  PosixFiles& files_ = edits_.files();
  PosixDrives drives_;
};

}  // namespace

int run_command(const Options& options, Environment& environment, std::ostream& out, std::ostream& err) {
  return Tool(options, environment, out, err).run(options);
}

}  // namespace crate::store_tool
