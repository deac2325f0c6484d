/*
 * Table-driven test of call_result_from, which turns an MCP tool-call result object into one text
 * and an error flag. Text blocks pass through, joined by line feeds. Image, audio, resource and
 * link blocks become bracketed summaries, with byte counts for data. Structured content is added
 * as compact JSON unless text blocks already stand for it. A result with nothing to show reads
 * "(no output)", and isError carries over to the flag while the text is kept.
 */
#include "mcp/call_content.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zorv::mcp {
namespace {

using nlohmann::json;

TEST(CallContent, BlocksBecomeText) {
  // Each case pairs a raw result with the expected text and flag; name labels the failures.
  struct Case {
    const char* name;
    json result;
    std::string text;
    bool is_error;
  };
  const json text_block = {{"type", "text"}, {"text", "hello\nworld"}};
  // Byte counts follow from the base64 length. "iVBORw0KGgo=" has 12 characters and one pad, so
  // 12/4*3-1 = 8. "AAAA" has no pad, so 3. "AAECAw==" has 8 characters and two pads, so 6-2 = 4. A
  // text resource counts its characters: "abcde" gives 5. The structured object {"b":2,"a":1}
  // prints with sorted keys because nlohmann::json objects are ordered maps.
  const Case cases[] = {
      {"text as is", {{"content", {text_block}}}, "hello\nworld", false},
      {"blocks joined by line feeds",
       {{"content", {text_block, {{"type", "text"}, {"text", "second"}}}}},
       "hello\nworld\nsecond",
       false},
      {"image: decoded size of its data",
       {{"content", {{{"type", "image"}, {"mimeType", "image/png"}, {"data", "iVBORw0KGgo="}}}}},
       "[image: image/png, 8 bytes]",
       false},
      {"audio without padding",
       {{"content", {{{"type", "audio"}, {"mimeType", "audio/wav"}, {"data", "AAAA"}}}}},
       "[audio: audio/wav, 3 bytes]",
       false},
      {"embedded text resource",
       {{"content",
         {{{"type", "resource"},
           {"resource", {{"uri", "file:///a.txt"}, {"mimeType", "text/plain"}, {"text", "abcde"}}}}}}},
       "[resource: file:///a.txt, text/plain, 5 bytes]",
       false},
      {"embedded binary resource without a type",
       {{"content", {{{"type", "resource"}, {"resource", {{"uri", "file:///b.bin"}, {"blob", "AAECAw=="}}}}}}},
       "[resource: file:///b.bin, 4 bytes]",
       false},
      {"resource link",
       {{"content", {{{"type", "resource_link"}, {"uri", "file:///c"}}}}},
       "[resource link: file:///c]",
       false},
      {"unknown block type", {{"content", {{{"type", "hologram"}}}}}, "[hologram content]", false},
      {"text blocks stand for structured content",
       {{"content", {text_block}}, {"structuredContent", {{"content", "hello\nworld"}}}},
       "hello\nworld",
       false},
      {"structured content beside an image, compactly",
       {{"content", {{{"type", "image"}, {"mimeType", "image/png"}, {"data", "AAECAw=="}}}},
        {"structuredContent", {{"b", 2}, {"a", 1}}}},
       "[image: image/png, 4 bytes]\n{\"a\":1,\"b\":2}",
       false},
      {"structured content alone", {{"structuredContent", {{"n", 1}}}}, "{\"n\":1}", false},
      {"nothing", {{"content", json::array()}}, "(no output)", false},
      {"only an empty text", {{"content", {{{"type", "text"}, {"text", ""}}}}}, "(no output)", false},
      {"not an object", json::array(), "(no output)", false},
      {"failed call keeps its text",
       {{"content", {{{"type", "text"}, {"text", "boom"}}}}, {"isError", true}},
       "boom",
       true},
  };
  for (const Case& c : cases) {
    // Every case runs even after one fails, since EXPECT does not stop the loop.
    const CallResult result = call_result_from(c.result);
    EXPECT_EQ(result.text, c.text) << c.name;
    EXPECT_EQ(result.is_error, c.is_error) << c.name;
  }
}

} // namespace
} // namespace zorv::mcp
