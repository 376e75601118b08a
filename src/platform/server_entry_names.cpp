/*
 * Builds the names of port links, owner records and temporary files, and tells from a given name
 * whether it is one of them. A write's temporary is taken apart from the right, because its target
 * may hold dots of its own. Numeric fields go through decimal_number, so a padded or signed number
 * makes the name an ordinary one.
 */
#include "platform/server_entry_names.h"

#include <climits>

#include "platform/dos_name.h"

namespace crate {

namespace {

// A temporary file is ".NAME.PID.N.tmp" beside its target NAME.
constexpr std::string_view TEMP_PREFIX = ".";
constexpr std::string_view TEMP_SUFFIX = ".tmp";

// Changes a to z alone, whatever the locale; other bytes pass through as they are.
std::string upper_ascii(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

// True when the upper-case name is "COMn.PID.tmp" in upper case, a link of
// port n being replaced.
bool is_link_temporary(std::string_view upper, std::string_view link) {
  const std::string suffix = upper_ascii(ENTRY_TEMPORARY_SUFFIX);
  // The length test leaves at least one character for the number, keeps upper[link.size()] in
  // range and stops the subtraction below from wrapping. COM1.42.TMP has 11 characters, and 11 - 4
  // - 1 - 4 leaves the 2 of "42".
  if (!upper.starts_with(link) || !upper.ends_with(suffix) || upper.size() <= link.size() + 1 + suffix.size() ||
      upper[link.size()] != '.') {
    return false;
  }
  const std::string_view pid = upper.substr(link.size() + 1, upper.size() - link.size() - 1 - suffix.size());
  return process_number(pid).has_value();
}

}  // namespace

std::string port_link_name(int port_number) { return "COM" + std::to_string(port_number); }

std::string owner_record_name(std::string_view link_name) {
  return std::string(OWNER_RECORD_PREFIX) + std::string(link_name) + std::string(OWNER_RECORD_SUFFIX);
}

std::string owner_record_temporary_name(std::string_view link_name) {
  return owner_record_name(link_name) + std::string(ENTRY_TEMPORARY_SUFFIX);
}

std::string link_temporary_name(std::string_view link_name, pid_t pid) {
  return std::string(link_name) + "." + std::to_string(pid) + std::string(ENTRY_TEMPORARY_SUFFIX);
}

std::string temporary_file_name(std::string_view target, pid_t pid, unsigned counter) {
  return std::string(TEMP_PREFIX) + std::string(target) + "." + std::to_string(pid) + "." + std::to_string(counter) +
         std::string(TEMP_SUFFIX);
}

std::optional<pid_t> temporary_file_writer(std::string_view name) {
  // Without the length test, ".tmp" alone would pass, its one dot serving as both prefix and
  // suffix start.
  if (name.size() <= TEMP_PREFIX.size() + TEMP_SUFFIX.size() || !name.starts_with(TEMP_PREFIX) ||
      !name.ends_with(TEMP_SUFFIX)) {
    return std::nullopt;
  }
  name.remove_prefix(TEMP_PREFIX.size());
  name.remove_suffix(TEMP_SUFFIX.size());
  // From ".A.TXT.42.0.tmp" the text left here is "A.TXT.42.0": the last dot gives counter 0, the
  // one before it process 42, and "A.TXT" remains as target.
  const std::size_t counter_dot = name.rfind('.');
  if (counter_dot == std::string_view::npos || !decimal_number(name.substr(counter_dot + 1), UINT_MAX)) {
    return std::nullopt;
  }
  name = name.substr(0, counter_dot);
  const std::size_t pid_dot = name.rfind('.');
  if (pid_dot == std::string_view::npos) return std::nullopt;
  const std::optional<pid_t> pid = process_number(name.substr(pid_dot + 1));
  if (!pid || !dos_directory_name(name.substr(0, pid_dot))) return std::nullopt;
  return pid;
}

bool is_server_entry(std::string_view host_name) {
  if (temporary_file_writer(host_name)) return true;
  const std::string upper = upper_ascii(host_name);
  for (int port = FIRST_PORT_NUMBER; port <= LAST_PORT_NUMBER; ++port) {
    const std::string link = port_link_name(port);
    // The record names contain lower-case letters, so they are raised as well before the
    // comparison.
    if (upper == link || upper == upper_ascii(owner_record_name(link)) ||
        upper == upper_ascii(owner_record_temporary_name(link)) || is_link_temporary(upper, link)) {
      return true;
    }
  }
  return false;
}

std::optional<long long> decimal_number(std::string_view digits, long long largest) {
  // The cap on digits keeps the sum within long long, so the range check can wait until after the
  // loop. "0" passes, "07" does not.
  if (digits.empty() || digits.size() > MAX_DECIMAL_DIGITS || (digits.size() > 1 && digits[0] == '0')) {
    return std::nullopt;
  }
  long long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value > largest) return std::nullopt;
  return value;
}

std::optional<pid_t> process_number(std::string_view digits) {
  const std::optional<long long> pid = decimal_number(digits, INT_MAX);
  // decimal_number lets 0 through, so it is turned away here.
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<pid_t>(*pid);
}

}  // namespace crate
