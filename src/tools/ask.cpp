#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "ask",
    .description = "Ask the user a single-select question when you cannot proceed without their explicit input. Only use this tool when you are truly blocked and need the user to choose between concrete options before you can continue. Do NOT use this tool for confirmations, status updates, or when you can make a reasonable decision yourself.",
    .permission = ToolPermission::Allow,
    .parameters = R"json({"type":"object","properties":{"question":{"type":"string","description":"The question to present to the user"},"options":{"type":"array","items":{"type":"string"},"minItems":2,"description":"List of options for the user to choose from (single select)"}},"required":["question","options"]})json",
    .target_key = "question",
    .target_default = "",
};

class AskTool final : public FixedTool {
 public:
  AskTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    return fail(fmt::format("The {} tool is not available in this version of zorv yet.", kInfo.name));
  }
};

}  // namespace

std::unique_ptr<Tool> make_ask_tool() { return std::make_unique<AskTool>(); }

}  // namespace zorv::tools
