#include "util/utf8_stream.h"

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

std::string LossyDecoder::decode(std::string_view chunk) {
  pending_.append(chunk);
  const std::size_t ready = pending_.size() - incomplete_tail_length(pending_);
  std::string text = make_valid(std::string_view(pending_).substr(0, ready));
  pending_.erase(0, ready);
  return text;
}

std::string LossyDecoder::finish() {
  std::string text = make_valid(pending_);
  pending_.clear();
  return text;
}

bool Validator::feed(std::string_view chunk) {
  if (!valid_) return false;
  pending_.append(chunk);
  const std::size_t ready = pending_.size() - incomplete_tail_length(pending_);
  valid_ = is_valid(std::string_view(pending_).substr(0, ready));
  pending_.erase(0, ready);
  return valid_;
}

}  // namespace zorv::utf8
