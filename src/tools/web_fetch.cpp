#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "web_fetch",
    .description = "Fetch a web page and extract readable text content (HTML to text).",
    .permission = ToolPermission::Allow,
    .parameters = R"json({"type":"object","properties":{"url":{"type":"string","description":"HTTP or HTTPS URL to fetch"},"max_chars":{"type":"integer","description":"Maximum characters to return (default 50000)"}},"required":["url"]})json",
    .target_key = "url",
    .target_default = "",
};

class WebFetchTool final : public FixedTool {
 public:
  WebFetchTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    return fail(fmt::format("The {} tool is not available in this version of zorv yet.", kInfo.name));
  }
};

}  // namespace

std::unique_ptr<Tool> make_web_fetch_tool() { return std::make_unique<WebFetchTool>(); }

}  // namespace zorv::tools
