#include "providers/json_body.h"

#include <algorithm>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "providers/json_access.h"
#include "util/utf8.h"
#include "util/word_scan.h"

namespace zorv::providers {

namespace {

// Shorter strings are copied into the body; longer ones are referenced.
constexpr std::size_t kReferencedBytes = 4096;

#ifndef __SSE2__
// Whether any of the eight bytes of `word` must be escaped in a JSON string.
bool needs_escape(std::uint64_t word) {
  using word_scan::kHighBits, word_scan::kOnes;
  const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighBits) != 0; };
  const bool control = ((word - kOnes * 0x20) & ~word & kHighBits) != 0;
  return control || has_zero(word ^ (kOnes * '"')) || has_zero(word ^ (kOnes * '\\'));
}
#endif

bool is_plain(unsigned char c) { return c >= 0x20 && c != '"' && c != '\\'; }

// The escape sequence of a byte that is not plain, written to `out` (room for six bytes).
std::size_t escape_of(unsigned char c, char* out) {
  const char* shortcut = nullptr;
  switch (c) {
  case '"':
    shortcut = "\\\"";
    break;
  case '\\':
    shortcut = "\\\\";
    break;
  case '\b':
    shortcut = "\\b";
    break;
  case '\f':
    shortcut = "\\f";
    break;
  case '\n':
    shortcut = "\\n";
    break;
  case '\r':
    shortcut = "\\r";
    break;
  case '\t':
    shortcut = "\\t";
    break;
  default:
    break;
  }
  if (shortcut != nullptr) {
    std::memcpy(out, shortcut, 2);
    return 2;
  }
  const auto end = fmt::format_to(out, "\\u{:04x}", c);
  return static_cast<std::size_t>(end - out);
}

// The next position from `pos`, before `end`, of a byte that is not plain; `end` when none.
// Tool results make most of a long conversation, so this runs over every byte of each request
// twice (once for the size, once to send): sixteen bytes at a time where SSE2 is at hand.
std::size_t next_special(std::string_view text, std::size_t pos, std::size_t end) {
#ifdef __SSE2__
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i last_control = _mm_set1_epi8(0x1F);
  for (; pos + 16 <= end; pos += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, last_control), block);
    const __m128i special =
        _mm_or_si128(control, _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    if (const int mask = _mm_movemask_epi8(special); mask != 0)
      return pos + static_cast<std::size_t>(__builtin_ctz(mask));
  }
#else
  pos = word_scan::skip(text.substr(0, end), pos, [](std::uint64_t word) { return !needs_escape(word); });
#endif
  while (pos < end && is_plain(static_cast<unsigned char>(text[pos])))
    ++pos;
  return pos;
}

std::uint64_t escaped_size(std::string_view text) {
  std::uint64_t size = 0;
  char sequence[8];
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t special = next_special(text, pos, text.size());
    size += special - pos;
    if (special == text.size()) break;
    size += escape_of(static_cast<unsigned char>(text[special]), sequence);
    pos = special + 1;
  }
  return size;
}

} // namespace

JsonBody::Piece& JsonBody::bytes_piece() {
  if (pieces_.empty() || pieces_.back().is_escaped) pieces_.emplace_back();
  return pieces_.back();
}

JsonBody& JsonBody::raw(std::string_view text) {
  bytes_piece().bytes += text;
  size_ += text.size();
  return *this;
}

JsonBody& JsonBody::string(std::string_view text) {
  if (text.size() < kReferencedBytes || !utf8::is_valid(text)) {
    std::string& bytes = bytes_piece().bytes;
    const std::size_t before = bytes.size();
    json_access::append_string(bytes, text);
    size_ += bytes.size() - before;
    return *this;
  }
  raw("\"");
  pieces_.push_back({{}, text, true});
  size_ += escaped_size(text);
  return raw("\"");
}

JsonBody& JsonBody::value(const nlohmann::json& value) { return raw(json_access::compact(value)); }

std::size_t JsonBody::read(std::span<char> out) {
  std::size_t written = 0;
  while (written < out.size() && piece_ < pieces_.size()) {
    const Piece& piece = pieces_[piece_];
    char* to = out.data() + written;
    const std::size_t room = out.size() - written;
    if (!piece.is_escaped) {
      const std::size_t n = std::min(room, piece.bytes.size() - offset_);
      std::memcpy(to, piece.bytes.data() + offset_, n);
      written += n;
      offset_ += n;
    } else {
      const std::string_view text = piece.escaped;
      const std::size_t special = next_special(text, offset_, std::min(text.size(), offset_ + room));
      const std::size_t run = special - offset_;
      std::memcpy(to, text.data() + offset_, run);
      written += run;
      offset_ = special;
      if (special < text.size() && run == room) continue;
      if (special < text.size()) {
        char sequence[8];
        const std::size_t n = escape_of(static_cast<unsigned char>(text[special]), sequence);
        // An escape sequence goes out whole; the next read starts with it.
        if (n > out.size() - written) return written;
        std::memcpy(out.data() + written, sequence, n);
        written += n;
        ++offset_;
      }
    }
    const std::size_t source_size = piece.is_escaped ? piece.escaped.size() : piece.bytes.size();
    if (offset_ == source_size) {
      ++piece_;
      offset_ = 0;
    }
  }
  return written;
}

void JsonBody::rewind() {
  piece_ = 0;
  offset_ = 0;
}

std::string JsonBody::text() const {
  JsonBody copy = *this;
  copy.rewind();
  std::string all(size_, '\0');
  std::size_t done = 0;
  while (done < all.size()) {
    const std::size_t n = copy.read({all.data() + done, all.size() - done});
    if (n == 0) break;
    done += n;
  }
  all.resize(done);
  return all;
}

} // namespace zorv::providers
