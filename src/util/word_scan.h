#pragma once

// Scanning text eight bytes at a time, for the long runs of ordinary bytes that need no closer
// look (ASCII in a UTF-8 check, text without quotes or controls in a JSON writer).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zorv::word_scan {

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// The first position from `pos` where fewer than eight bytes remain or the eight bytes there,
// read as one word, do not `pass`.
template <class Pass>
std::size_t skip(std::string_view text, std::size_t pos, Pass pass) {
  std::uint64_t word = 0;
  for (; pos + sizeof word <= text.size(); pos += sizeof word) {
    std::memcpy(&word, text.data() + pos, sizeof word);
    if (!pass(word)) break;
  }
  return pos;
}

}  // namespace zorv::word_scan
