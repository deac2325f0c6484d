#include "tools/permission_override.h"

namespace zorv::tools {

ToolDefinition PermissionOverride::definition() const {
  ToolDefinition definition = inner_->definition();
  definition.permission = permission_;
  return definition;
}

Result<std::string> PermissionOverride::execute(const nlohmann::json& arguments) const {
  return inner_->execute(arguments);
}

std::string PermissionOverride::permission_target(const nlohmann::json& arguments) const {
  return inner_->permission_target(arguments);
}

}  // namespace zorv::tools
