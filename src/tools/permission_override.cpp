/*
 * Forwards every call to the wrapped tool except `definition`, where the configured permission
 * setting replaces the inner tool's own default.
 */
#include "tools/permission_override.h"

namespace zorv::tools {

ToolDefinition PermissionOverride::definition() const {
  ToolDefinition definition = inner_->definition();
  definition.permission = permission_;
  return definition;
}

Result<std::string> PermissionOverride::execute(const nlohmann::json& arguments) const {
  // Running is unchanged; only the permission the caller reads from definition() differs.
  return inner_->execute(arguments);
}

std::string PermissionOverride::permission_target(const nlohmann::json& arguments) const {
  return inner_->permission_target(arguments);
}

std::string PermissionOverride::question_text(const nlohmann::json& arguments) const {
  return inner_->question_text(arguments);
}

std::optional<std::string> PermissionOverride::reason_to_ask(const nlohmann::json& arguments) const {
  return inner_->reason_to_ask(arguments);
}

}  // namespace zorv::tools
