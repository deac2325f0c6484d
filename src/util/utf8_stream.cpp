#include "util/utf8_stream.h"

#include <cstdint>
#include <cstring>

#include "util/utf8.h"

namespace zorv::utf8 {

namespace {

// The number of bytes of the character that lead byte `b` starts, or 0 for any other byte.
std::size_t lead_length(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// The length of the leading run of ASCII bytes of `s`, eight bytes at a time: output is mostly
// ASCII, and this keeps gigabytes of it cheap to pass through.
std::size_t ascii_prefix_length(std::string_view s) {
  std::size_t pos = 0;
  for (; pos + 8 <= s.size(); pos += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + pos, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (pos < s.size() && static_cast<unsigned char>(s[pos]) < 0x80) ++pos;
  return pos;
}

// `make_valid` of `s`, without looking twice at a text that is plain ASCII.
std::string valid_text(std::string_view s) {
  if (ascii_prefix_length(s) == s.size()) return std::string(s);
  return make_valid(s);
}

bool valid(std::string_view s) { return ascii_prefix_length(s) == s.size() || is_valid(s); }

// Splits `pending + chunk` into the part ready to be judged (passed to `use`) and the
// possibly incomplete character at its end, which stays in `pending`.
template <class Use>
auto take_ready(std::string& pending, std::string_view chunk, Use use) {
  if (pending.empty()) {
    const std::size_t ready = chunk.size() - incomplete_tail_length(chunk);
    pending.assign(chunk.substr(ready));
    return use(chunk.substr(0, ready));
  }
  pending.append(chunk);
  const std::size_t ready = pending.size() - incomplete_tail_length(pending);
  auto result = use(std::string_view(pending).substr(0, ready));
  pending.erase(0, ready);
  return result;
}

}  // namespace

std::size_t incomplete_tail_length(std::string_view s) {
  // Only a lead byte among the last three can start a character that the end cuts short;
  // holding back a sequence that will turn out invalid is harmless, it is judged later.
  for (std::size_t back = 1; back <= 3 && back <= s.size(); ++back) {
    const auto byte = static_cast<unsigned char>(s[s.size() - back]);
    if (const std::size_t length = lead_length(byte); length != 0) return length > back ? back : 0;
    if ((byte & 0xC0) != 0x80) return 0;
  }
  return 0;
}

std::string LossyDecoder::decode(std::string_view chunk) { return take_ready(pending_, chunk, valid_text); }

std::string LossyDecoder::finish() {
  std::string text = make_valid(pending_);
  pending_.clear();
  return text;
}

bool Validator::feed(std::string_view chunk) {
  if (valid_) valid_ = take_ready(pending_, chunk, valid);
  return valid_;
}

}  // namespace zorv::utf8
