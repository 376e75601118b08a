// The names of the entries that the servers and the writes of files make in
// a directory besides the files themselves: the port link COMn that a server
// publishes and its owner record, and the temporary file that a file being
// written is until it is complete. Also the process numbers written into
// such names and records, read back from text: the text is trusted for
// nothing, and all but the exact form written gives no number. Pure logic,
// no host calls.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace crate {

inline constexpr int FIRST_PORT_NUMBER = 1;  // COM1
inline constexpr int LAST_PORT_NUMBER = 2;   // COM2

// The entry of the port COMn in a server's directory: "COM1", "COM2".
std::string port_link_name(int port_number);

// The owner record of a published link: ".COM1.owner" beside "COM1".
inline constexpr std::string_view OWNER_RECORD_PREFIX = ".";
inline constexpr std::string_view OWNER_RECORD_SUFFIX = ".owner";
std::string owner_record_name(std::string_view link_name);

// What a record or a link is written to before it is renamed into place:
// ".COM1.owner.tmp" for the record, "COM1.PID.tmp" for a link replaced.
inline constexpr std::string_view ENTRY_TEMPORARY_SUFFIX = ".tmp";
std::string owner_record_temporary_name(std::string_view link_name);
std::string link_temporary_name(std::string_view link_name, pid_t pid);

// The temporary file that a file named `target` is written to by process
// `pid` until it is complete: ".TARGET.PID.N.tmp" beside it, N the writer's
// count of such files.
std::string temporary_file_name(std::string_view target, pid_t pid, unsigned counter);

// The writer of a temporary file of that name: its process number, when the
// name is exactly one that temporary_file_name gives for a target whose name
// fits 8.3 (as the store's files and a DOS program's files do); nullopt for
// any other name.
std::optional<pid_t> temporary_file_writer(std::string_view name);

// True for a host name, in any letter case, that one of the entries above
// has in a server's directory: COM1, COM2, their owner records and the
// temporaries of records and links, and the temporary file of a write
// (exactly as temporary_file_writer takes it).
bool is_server_entry(std::string_view host_name);

inline constexpr std::size_t MAX_DECIMAL_DIGITS = 10;  // as many as an int or unsigned may need

// The number written in decimal as std::to_string writes it (no sign, no
// leading zero), at most `largest` (which fits in MAX_DECIMAL_DIGITS digits);
// nullopt for anything else.
std::optional<long long> decimal_number(std::string_view digits, long long largest);

// A process number written so: from 1 to INT_MAX; nullopt for anything else.
std::optional<pid_t> process_number(std::string_view digits);

}  // namespace crate
