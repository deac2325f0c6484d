#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace zorv::providers {

// A JSON request body written straight from the conversation, without a copy of it: the
// structure is kept as text, while each long string is referenced where it lives and escaped
// only as the body is sent. Whatever a long string refers to must outlive the body.
class JsonBody {
public:
  // Appends `text` unchanged: punctuation, keys and values already in JSON form.
  JsonBody& raw(std::string_view text);
  // Appends `text` as a JSON string; invalid UTF-8 is replaced.
  JsonBody& string(std::string_view text);
  // Appends `value` as compact JSON with keys in ascending order.
  JsonBody& value(const nlohmann::json& value);

  // The number of bytes of the whole body.
  std::uint64_t size() const { return size_; }
  // Copies the next bytes into `out` (room for six bytes at least, so an escape sequence fits);
  // returns how many, 0 at the end.
  std::size_t read(std::span<char> out);
  // Starts reading again from the first byte.
  void rewind();
  // The whole body in one string.
  std::string text() const;

private:
  // Either bytes to send as they are, or a valid UTF-8 text sent escaped.
  struct Piece {
    std::string bytes;
    std::string_view escaped;
    bool is_escaped = false;
  };
  Piece& bytes_piece();

  std::vector<Piece> pieces_;
  std::uint64_t size_ = 0;
  // The read position: a piece, and how far into its bytes (or its unescaped text) it is.
  std::size_t piece_ = 0;
  std::size_t offset_ = 0;
};

} // namespace zorv::providers
