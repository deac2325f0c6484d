#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "git_operations",
    .description = "Perform structured Git operations (status, diff, log, branch, commit, add, checkout, stash).",
    .permission = ToolPermission::Ask,
    .parameters = R"json({"type":"object","properties":{"operation":{"type":"string","description":"Git operation to perform","enum":["status","diff","log","branch","commit","add","checkout","stash"]},"message":{"type":"string","description":"Commit message (for commit)"},"paths":{"type":"string","description":"File paths (for add)"},"branch":{"type":"string","description":"Branch name (for checkout)"},"files":{"type":"string","description":"File path filter for diff"},"cached":{"type":"boolean","description":"Show staged changes (diff)"},"limit":{"type":"integer","description":"Log entry count (default: 10)"},"action":{"type":"string","description":"Stash action: push, pop, list"},"cwd":{"type":"string","description":"Absolute repo directory (optional)"}},"required":["operation"]})json",
    .target_key = "operation",
    .target_default = "",
};

class GitOperationsTool final : public FixedTool {
 public:
  GitOperationsTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    return fail(fmt::format("The {} tool is not available in this version of zorv yet.", kInfo.name));
  }
};

}  // namespace

std::unique_ptr<Tool> make_git_operations_tool() { return std::make_unique<GitOperationsTool>(); }

}  // namespace zorv::tools
