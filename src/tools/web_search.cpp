#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "web_search",
    .description = "Search the web (DuckDuckGo-backed) and return concise result summaries.",
    .permission = ToolPermission::Allow,
    .parameters = R"json({"type":"object","properties":{"query":{"type":"string","description":"Search query"},"count":{"type":"integer","description":"Number of results (1-10, default 5)"},"provider":{"type":"string","description":"Provider override (supports auto, duckduckgo, ddg)"}},"required":["query"]})json",
    .target_key = "query",
    .target_default = "",
};

class WebSearchTool final : public FixedTool {
 public:
  WebSearchTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    return fail(fmt::format("The {} tool is not available in this version of zorv yet.", kInfo.name));
  }
};

}  // namespace

std::unique_ptr<Tool> make_web_search_tool() { return std::make_unique<WebSearchTool>(); }

}  // namespace zorv::tools
