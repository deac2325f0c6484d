/*
 * Holds the default bodies of `Tool`'s optional hooks, plus helpers that read string arguments and
 * spell out permission names.
 */
#include "tools/tool.h"

#include <nlohmann/json.hpp>

namespace zorv::tools {

std::string Tool::question_text(const nlohmann::json& arguments) const { return permission_target(arguments); }

std::optional<std::string> Tool::reason_to_ask(const nlohmann::json&) const { return std::nullopt; }

std::optional<std::string> string_argument(const nlohmann::json& arguments, std::string_view key) {
  // Arguments that are not an object, such as null or an array, give nothing.
  if (!arguments.is_object()) return std::nullopt;
  const auto found = arguments.find(key);
  // A value of another JSON type is not converted: {"command": 5} gives nothing.
  if (found == arguments.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

std::string string_argument_or_empty(const nlohmann::json& arguments, std::string_view key) {
  return string_argument(arguments, key).value_or(std::string());
}

std::string_view permission_name(ToolPermission permission) {
  switch (permission) {
    case ToolPermission::Allow: return "allow";
    case ToolPermission::AskOnce: return "ask_once";
    case ToolPermission::Ask: return "ask";
    case ToolPermission::Deny: return "deny";
  }
  // This is reached only for a value outside the four enumerators.
  return "ask";
}

}  // namespace zorv::tools
