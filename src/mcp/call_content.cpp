#include "mcp/call_content.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "util/json_depth.h"

namespace zorv::mcp {

namespace {

using nlohmann::json;

std::string string_member(const json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// How many bytes the base64 text `data` stands for.
std::size_t decoded_size(std::string_view data) {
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
  const json resource = found != block.end() && found->is_object() ? *found : json::object();
  std::vector<std::string> parts{string_member(resource, "uri")};
  if (std::string mime = string_member(resource, "mimeType"); !mime.empty()) parts.push_back(std::move(mime));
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
bool holds_json(const std::string& text, const json& value) {
  const auto start = text.find_first_not_of(" \t\r\n");
  if (start == std::string::npos || (text[start] != '{' && text[start] != '[')) return false;
  if (json_depth::exceeds(text)) return false;
  const json parsed = json::parse(text, nullptr, false);
  return !parsed.is_discarded() && parsed == value;
}

}  // namespace

CallResult call_result_from(const json& result) {
  CallResult call;
  if (!result.is_object()) {
    call.text = "(no output)";
    return call;
  }
  const auto error = result.find("isError");
  call.is_error = error != result.end() && error->is_boolean() && error->get<bool>();

  std::vector<std::string> pieces;
  const auto content = result.find("content");
  if (content != result.end() && content->is_array()) {
    for (const json& block : *content) pieces.push_back(block_text(block));
  }
  const auto structured = result.find("structuredContent");
  if (structured != result.end() && !structured->is_null()) {
    bool already_there = false;
    for (const json& block : content != result.end() && content->is_array() ? *content : json::array()) {
      already_there = already_there || (block.is_object() && string_member(block, "type") == "text" &&
                                        holds_json(string_member(block, "text"), *structured));
    }
    if (!already_there) pieces.push_back(structured->dump(-1, ' ', false, json::error_handler_t::replace));
  }
  call.text = fmt::format("{}", fmt::join(pieces, "\n"));
  if (call.text.empty()) call.text = "(no output)";
  return call;
}

}  // namespace zorv::mcp
