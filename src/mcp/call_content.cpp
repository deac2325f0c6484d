/*
 * Turns a tool call's result into model-readable text: call_result_from walks the content array,
 * block_text renders each block by its type, with media_note and resource_note describing binary
 * parts by size, and the pieces are joined by line feeds. Members are read through string_member,
 * so missing or mistyped ones count as empty.
 */
#include "mcp/call_content.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>


namespace zorv::mcp {

namespace {

using nlohmann::json;

// Empty when `key` is absent or holds no string, so no caller meets a type error from get.
std::string string_member(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// How many bytes the base64 text `data` stands for.
std::size_t decoded_size(std::string_view data) {
  // Counts symbols other than padding, line breaks and spaces; 4 symbols carry 3 bytes, so 7 give
  // 21 / 4 = 5.
  std::size_t symbols = 0;
  for (const char c : data) {
    if (c != '=' && c != '\n' && c != '\r' && c != ' ') ++symbols;
  }
  return symbols * 3 / 4;
}

std::string media_note(const json& block, std::string_view type) {
  const std::string mime = string_member(block, "mimeType");
  const std::size_t size = decoded_size(string_member(block, "data"));
  return fmt::format("[{}: {}, {} bytes]", type, mime.empty() ? "unknown type" : mime, size);
}

std::string resource_note(const json& block) {
  const auto found = block.find("resource");
  // A missing or non-object resource reads as empty, giving an empty URI and 0 bytes.
  const json resource = found != block.end() && found->is_object() ? *found : json::object();
  std::vector<std::string> parts{string_member(resource, "uri")};
  if (std::string mime = string_member(resource, "mimeType"); !mime.empty()) parts.push_back(std::move(mime));
  // A blob counts decoded bytes; otherwise the text counts its bytes, not its characters.
  const std::size_t size = resource.contains("blob") ? decoded_size(string_member(resource, "blob"))
                                                     : string_member(resource, "text").size();
  parts.push_back(fmt::format("{} bytes", size));
  return fmt::format("[resource: {}]", fmt::join(parts, ", "));
}

std::string block_text(const json& block) {
  if (!block.is_object()) return "[unknown content]";
  const std::string type = string_member(block, "type");
  if (type == "text") return string_member(block, "text");
  if (type == "image" || type == "audio") return media_note(block, type);
  if (type == "resource") return resource_note(block);
  if (type == "resource_link") return fmt::format("[resource link: {}]", string_member(block, "uri"));
  return fmt::format("[{} content]", type.empty() ? "unknown" : type);
}

// True when `text` is a JSON text equal to `value`.
} // namespace

CallResult call_result_from(const json& result) {
  CallResult call;
  if (!result.is_object()) {
    call.text = "(no output)";
    return call;
  }
  const auto error = result.find("isError");
  // Only a JSON boolean true sets the flag; a string or number does not.
  call.is_error = error != result.end() && error->is_boolean() && error->get<bool>();

  std::vector<std::string> pieces;
  bool has_text_block = false;
  const auto content = result.find("content");
  if (content != result.end() && content->is_array()) {
    for (const json& block : *content) {
      pieces.push_back(block_text(block));
      // Any text block counts, even an empty one, so it alone keeps structuredContent out.
      has_text_block = has_text_block || (block.is_object() && string_member(block, "type") == "text");
    }
  }
  // Servers send structured content twice, as JSON and as text blocks meant for readers like a
  // model (a file's text, not the file as a JSON string): the JSON is only used when no text
  // block stands for it.
  const auto structured = result.find("structuredContent");
  if (structured != result.end() && !structured->is_null() && !has_text_block) {
    pieces.push_back(structured->dump(-1, ' ', false, json::error_handler_t::replace));
  }
  call.text = fmt::format("{}", fmt::join(pieces, "\n"));
  // Only a fully empty join lands here: one empty text block does, two leave a line feed behind.
  if (call.text.empty()) call.text = "(no output)";
  return call;
}

} // namespace zorv::mcp
