#include "mcp/tool_names.h"

namespace zorv::mcp {

namespace {

bool is_name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void append_sanitised(std::string& out, std::string_view part) {
  for (const char c : part) {
    // One `_` per character, not per byte: the continuation bytes of UTF-8 add nothing.
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    out += is_name_character(c) ? c : '_';
  }
}

} // namespace

std::string offered_tool_name(std::string_view server, std::string_view tool) {
  std::string name = "mcp__";
  append_sanitised(name, server);
  name += "__";
  append_sanitised(name, tool);
  // Every character is ASCII now, so a cut never splits one.
  if (name.size() > kMaxToolNameLength) name.resize(kMaxToolNameLength);
  return name;
}

std::vector<std::optional<std::string>> offered_tool_names(std::string_view server, std::span<const std::string> tools,
                                                           NameSet& taken) {
  std::vector<std::optional<std::string>> names;
  names.reserve(tools.size());
  for (const std::string& tool : tools) {
    std::string name = offered_tool_name(server, tool);
    if (taken.insert(name).second) {
      names.emplace_back(std::move(name));
    } else {
      names.emplace_back(std::nullopt);
    }
  }
  return names;
}

} // namespace zorv::mcp
