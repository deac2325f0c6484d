/*
 * Builds a FixedTool's definition by copying its ToolInfo views into owned strings, and takes the
 * permission target from the argument named by target_key, else target_default.
 */
#include "tools/fixed_tool.h"

#include <nlohmann/json.hpp>

namespace zorv::tools {

ToolDefinition FixedTool::definition() const {
  return {{std::string(info_.name), std::string(info_.description), std::string(info_.parameters)},
          info_.permission};
}

std::string FixedTool::permission_target(const nlohmann::json& arguments) const {
  if (!info_.target_key.empty()) {
    if (auto value = string_argument(arguments, info_.target_key)) return std::move(*value);
  }
  return std::string(info_.target_default);
}

}  // namespace zorv::tools
