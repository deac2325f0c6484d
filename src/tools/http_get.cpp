#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "http_get",
    .description = "Fetch a URL via HTTP GET and return the response body.",
    .permission = ToolPermission::Allow,
    .parameters = R"json({"type":"object","properties":{"url":{"type":"string","description":"The URL to fetch"}},"required":["url"]})json",
    .target_key = "url",
    .target_default = "",
};

class HttpGetTool final : public FixedTool {
 public:
  HttpGetTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    return fail(fmt::format("The {} tool is not available in this version of zorv yet.", kInfo.name));
  }
};

}  // namespace

std::unique_ptr<Tool> make_http_get_tool() { return std::make_unique<HttpGetTool>(); }

}  // namespace zorv::tools
