// The options of a host tool's command line (m100, crate-store, linefault),
// taken in both of the usual forms: "--name VALUE" and "--name=VALUE".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace crate {

// True when arg names the option `name`: alone, or as "name=VALUE".
inline bool names_option(std::string_view arg, std::string_view name) {
  return arg.starts_with(name) && (arg.size() == name.size() || arg[name.size()] == '=');
}

// True when arg gives a value to `flag`, an option that takes none
// ("--time=1").
inline bool value_given_to(std::string_view arg, std::string_view flag) {
  return arg.size() > flag.size() && names_option(arg, flag);
}

// The value of the option `name` at arguments[i] (one that names_option
// took): after the '=' in the same word, or the next word (i moves on to
// it). nullopt when there is none.
inline std::optional<std::string> option_value(const std::vector<std::string>& arguments, std::size_t& i,
                                               std::string_view name) {
  const std::string& arg = arguments[i];
  if (arg.size() > name.size() && arg[name.size()] == '=') return arg.substr(name.size() + 1);
  if (i + 1 == arguments.size()) return std::nullopt;
  return arguments[++i];
}

}  // namespace crate
