#pragma once

#include <memory>
#include <string>

#include "tools/tool.h"

namespace zorv::tools {

// A tool whose permission setting comes from the configuration: it reports `inner`'s definition
// with `permission` in place of the default, and runs and describes calls as `inner` does.
class PermissionOverride final : public Tool {
public:
  PermissionOverride(std::unique_ptr<Tool> inner, PermissionSetting permission)
      : inner_(std::move(inner)), permission_(std::move(permission)) {}

  ToolDefinition definition() const override;
  Result<std::string> execute(const nlohmann::json& arguments) const override;
  std::string permission_target(const nlohmann::json& arguments) const override;
  std::string question_text(const nlohmann::json& arguments) const override;
  std::optional<std::string> reason_to_ask(const nlohmann::json& arguments) const override;

private:
  std::unique_ptr<Tool> inner_;
  PermissionSetting permission_;
};

}  // namespace zorv::tools
