#pragma once

// Helpers shared by the fuzz targets: splitting one input into several fields, and silencing
// what the code under test prints so that millions of runs do not flood the terminal.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace zorv::fuzz {

// The input as text.
inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The fields of `text` separated by `separator`; always at least one.
inline std::vector<std::string> split_fields(std::string_view text, char separator) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    fields.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

// Sends the C and C++ standard streams to /dev/null. The descriptors stay open, so libFuzzer's
// own output and the sanitizer reports (written to descriptor 2) still show.
inline void silence_standard_streams() {
  static FILE* const null_file = std::fopen("/dev/null", "w");
  if (null_file == nullptr) return;
  stdout = null_file;
  stderr = null_file;
  std::cout.setstate(std::ios::badbit);
  std::cerr.setstate(std::ios::badbit);
}

// Stops the process with a message when an invariant of the code under test does not hold;
// libFuzzer reports it as a crash and saves the input.
inline void require(bool condition, const char* what) {
  if (condition) return;
  // Straight to the descriptor: the stdio stream may be silenced.
  constexpr char kPrefix[] = "invariant broken: ";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
  n = ::write(STDERR_FILENO, what, std::strlen(what));
  n = ::write(STDERR_FILENO, "\n", 1);
  __builtin_trap();
}

} // namespace zorv::fuzz
