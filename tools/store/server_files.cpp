/*
 * Finds out whether two files the servers need at their start, the line configuration and the
 * terminal definition, would keep them from starting, and words the reason with a remedy where
 * there is one. Each check reads its file through Files and gives no value when nothing is wrong.
 * server_file_findings runs both and collects their texts, the line configuration first. Nothing
 * is written and no state is kept between calls.
 */
#include "server_files.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/line_config.h"
#include "platform/files.h"
#include "store/store_file_names.h"

namespace crate::store_tool {

namespace {

constexpr std::uint8_t CARRIAGE_RETURN = 13;
constexpr std::uint8_t LINE_FEED = 10;
// CTRL.MDM is a few lines; more than this is read as far as it goes.
constexpr std::size_t LINE_CONFIG_READ_LIMIT = MODEM_STRING_LIMIT + 4096;

// A message of the servers as it is shown in a line: without its line end.
std::string shown(std::string_view message) {
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.remove_suffix(1);
  // The quotes set the servers' own words apart from the text around them.
  return "\"" + std::string(message) + "\"";
}

// Why the servers cannot read a CTRL.MDM that holds these bytes, for a
// config that failed: what a user can mend.
std::string unreadable_because(const LineConfig& config, const std::vector<std::uint8_t>& bytes) {
  // The order of the tests matters: each reason assumes that those before it do not hold, and the
  // last return is what remains when none of them did.
  const bool carriage_return = std::find(bytes.begin(), bytes.end(), CARRIAGE_RETURN) != bytes.end();
  if (bytes.empty()) return "it is empty";
  if (!carriage_return) {
    return std::find(bytes.begin(), bytes.end(), LINE_FEED) != bytes.end()
               ? "its lines end with LF alone, where they must end with CR LF"
               : "it has no line end (CR LF)";
  }
  if (!config.speed_read) return "it has no speed line (a line not beginning with ') that ends with CR LF";
  if (config.modem_string.size() >= MODEM_STRING_LIMIT) return "its modem string is longer than 65536 characters";
  return "after a modem speed (1, 2 or 3) the modem string must end with a line '*'";
}

// Gives no bytes when the file cannot be opened or read, and at most LINE_CONFIG_READ_LIMIT bytes
// of a longer one.
std::vector<std::uint8_t> read_whole(Files& files, std::string_view name) {
  std::vector<std::uint8_t> bytes(LINE_CONFIG_READ_LIMIT);
  const FileHandle file = files.open_read(name);
  if (file == NO_FILE) return {};
  const int got = read_up_to(files, file, bytes);
  (void)files.close(file);
  // A failed read gives a negative count, which would turn into a huge size without the max.
  bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
  return bytes;
}

}  // namespace

std::optional<std::string> line_config_problem(Files& files) {
  const LineConfig config = take_line_config(files);
  if (config.failure.empty()) return std::nullopt;
  const std::string prefix = std::string(LINE_CONFIG_NAME) + ": ";
  // A missing file is told by its message and handled first, as there are no bytes to look into
  // for a reason.
  if (config.failure == NO_CONFIG_MESSAGE) {
    return prefix + "missing, so crate3-com1 and crate3-com2 do not start (" + shown(config.failure) +
           "); crate-store init writes the sample";
  }
  // The file is read a second time because the reason depends on its raw line ends.
  return prefix + "crate3-com1 and crate3-com2 do not start with it (" + shown(config.failure) +
         "): " + unreadable_because(config, read_whole(files, LINE_CONFIG_NAME));
}

std::optional<std::string> terminal_definition_problem(Files& files) {
  const std::string prefix = std::string(TERMINAL_DEFINITION_FILE) + ": ";
  const FileHandle file = files.open_read(TERMINAL_DEFINITION_FILE);
  if (file == NO_FILE) {
    return prefix + "missing, so crate1 does not start; crate-store init copies the sample";
  }
  std::array<std::uint8_t, TERMINAL_DEFINITION_SIZE> bytes{};
  const int got = read_up_to(files, file, bytes);
  (void)files.close(file);
  // The buffer has just the size of a definition, so only a short file or a failed read gets past
  // this line. One of 100 bytes is reported as "100 bytes, where a terminal definition has 512".
  if (got == TERMINAL_DEFINITION_SIZE) return std::nullopt;
  return prefix + (got < 0 ? std::string("cannot be read") : std::to_string(got) + " bytes") +
         ", where a terminal definition has 512, so crate1 does not start; remove it and run crate-store init "
         "for the sample";
}

std::vector<ServerFileFinding> server_file_findings(Files& files) {
  std::vector<ServerFileFinding> findings;
  if (auto problem = line_config_problem(files)) findings.push_back({std::move(*problem), true});
  if (auto problem = terminal_definition_problem(files)) {
    // The flag is false for a missing definition and true for one that is there but short or
    // unreadable. The line configuration's finding above has true in both cases.
    findings.push_back({std::move(*problem), files.exists(TERMINAL_DEFINITION_FILE)});
  }
  return findings;
}

}  // namespace crate::store_tool
