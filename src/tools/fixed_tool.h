#pragma once

#include <string>
#include <string_view>

#include "tools/tool.h"

namespace zorv::tools {

// The fixed facts of a built-in tool: its definition and which argument is its permission target.
struct ToolInfo {
  std::string_view name;
  std::string_view description;
  ToolPermission permission;
  std::string_view parameters;      // JSON Schema text
  std::string_view target_key;      // the argument shown to approval; empty for a fixed target
  std::string_view target_default;  // the target when that argument is not a string
};

// A tool described by a `ToolInfo`; subclasses add `execute`.
class FixedTool : public Tool {
 public:
  explicit constexpr FixedTool(const ToolInfo& info) : info_(info) {}

  ToolDefinition definition() const override;
  std::string permission_target(const nlohmann::json& arguments) const override;

 protected:
  const ToolInfo& info_;
};

}  // namespace zorv::tools
