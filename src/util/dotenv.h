#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv::dotenv {

// The first regular file named ".env" in `start` or one of its ancestors, nearest first.
std::optional<std::filesystem::path> find_file(const std::filesystem::path& start);

// Parses dotenv text into (name, value) pairs in file order. ${VAR} and $VAR take the
// environment's value, else the value assigned earlier in the text, else nothing.
// Parsing stops at the first malformed line, keeping the pairs before it.
std::vector<std::pair<std::string, std::string>> parse(std::string_view content);

// What loading a .env file did.
struct LoadReport {
  // The file that was read; nothing when there was none or it could not be read.
  std::optional<std::filesystem::path> file;
  // The names in it that a .env file may not set (env_rules::dotenv_may_set), once each, in file
  // order; they were left alone.
  std::vector<std::string> ignored;
};

// Loads the nearest .env file above the current directory into the environment, except the
// names a .env file may not set, which it reports. Variables already present keep their values;
// a missing, unreadable or malformed file is not reported.
LoadReport load_into_environment();

}  // namespace zorv::dotenv
