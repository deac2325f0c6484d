#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zorv::utf8 {

// The length of the end of `s` that may be the start of a character whose remaining bytes are
// still to come (0 to 3 bytes); everything before it can be judged on its own.
std::size_t incomplete_tail_length(std::string_view s);

// Turns bytes that arrive in pieces into valid UTF-8 text, exactly as `make_valid` would turn
// the whole at once: a character split between two pieces is kept whole.
class LossyDecoder {
 public:
  // The text for `chunk` and whatever earlier bytes were held back, minus a possibly
  // incomplete character at its end, which is held back for the next call.
  std::string decode(std::string_view chunk);
  // The text for the bytes still held back, once no more bytes follow.
  std::string finish();

 private:
  std::string pending_;
};

// Checks bytes that arrive in pieces for being well-formed UTF-8 as a whole.
class Validator {
 public:
  // Adds `chunk`; false once the bytes seen so far cannot be valid UTF-8.
  bool feed(std::string_view chunk);
  // True when everything fed, taken as a whole, is valid UTF-8.
  bool finish() const { return valid_ && pending_.empty(); }

 private:
  std::string pending_;
  bool valid_ = true;
};

}  // namespace zorv::utf8
