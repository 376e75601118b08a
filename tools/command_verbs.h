// The commands of a host tool (m100, crate-store): a table of command words,
// each with its verb and how many arguments it takes, and the look-up of a
// command line's first word in it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace crate {

template <typename Verb>
struct VerbName {
  std::string_view name;
  Verb verb;
  std::size_t min_arguments;
  std::size_t max_arguments;
};

// The entry that words[0] names, given that the words after it are a count
// of arguments that it takes; nullptr, with the problem, otherwise.
template <typename Verb, std::size_t N>
const VerbName<Verb>* find_verb(const VerbName<Verb> (&verbs)[N], const std::vector<std::string>& words,
                                std::string& problem) {
  if (words.empty()) {
    problem = "no command given";
    return nullptr;
  }
  const auto* verb =
      std::find_if(std::begin(verbs), std::end(verbs), [&](const VerbName<Verb>& v) { return v.name == words[0]; });
  if (verb == std::end(verbs)) {
    problem = "unknown command '" + words[0] + "'";
    return nullptr;
  }
  const std::size_t count = words.size() - 1;
  if (count < verb->min_arguments || count > verb->max_arguments) {
    problem = "wrong number of arguments for '" + words[0] + "'";
    return nullptr;
  }
  return verb;
}

}  // namespace crate
