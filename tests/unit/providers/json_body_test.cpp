#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "providers/json_body.h"

namespace zorv::providers {
namespace {

using nlohmann::json;

std::string dumped(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Reads `body` to its end `chunk` bytes at a time, as libcurl would.
std::string read_all(JsonBody& body, std::size_t chunk) {
  body.rewind();
  std::string all;
  std::string buffer(chunk, '\0');
  while (const std::size_t n = body.read({buffer.data(), buffer.size()}))
    all.append(buffer, 0, n);
  return all;
}

// Long texts are referenced and escaped as they are read: whatever the read size, the bytes and
// the announced size are those of the library's own compact text.
TEST(JsonBody, ReadsAsTheLibraryWritesInAnyChunks) {
  std::string every_byte;
  for (int c = 1; c < 0x80; ++c)
    every_byte += static_cast<char>(c);
  const std::string long_text = std::string(5000, 'a') + every_byte + "caf\xC3\xA9 \xE2\x80\x9C" + every_byte;
  const std::string invalid = std::string(5000, 'b') + "\xFF\xC3" + "\"";
  JsonBody body;
  body.raw("[").string(long_text).raw(",").string("short \"q\"\n").raw(",").string(invalid).raw(",");
  body.value(json{{"b", 1}, {"a", {nullptr, true}}}).raw(",").string("").raw("]");
  const std::string expected =
      dumped(json::array({long_text, "short \"q\"\n", invalid, {{"a", {nullptr, true}}, {"b", 1}}, ""}));
  EXPECT_EQ(body.size(), expected.size());
  EXPECT_EQ(body.text(), expected);
  for (const std::size_t chunk : {6, 7, 8, 9, 13, 64, 4097, 16384})
    EXPECT_EQ(read_all(body, chunk), expected) << chunk;
}

} // namespace
} // namespace zorv::providers
