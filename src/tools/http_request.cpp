#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tools/builtin.h"
#include "tools/fixed_tool.h"

namespace zorv::tools {

namespace {

constexpr ToolInfo kInfo{
    .name = "http_request",
    .description = "Make HTTP requests (GET, POST, PUT, DELETE, PATCH, HEAD, OPTIONS).",
    .permission = ToolPermission::Allow,
    .parameters = R"json({"type":"object","properties":{"url":{"type":"string","description":"HTTP or HTTPS URL to request"},"method":{"type":"string","description":"HTTP method (default GET)"},"headers":{"type":"object","description":"Optional request headers"},"body":{"type":"string","description":"Optional request body"}},"required":["url"]})json",
    .target_key = "url",
    .target_default = "",
};

class HttpRequestTool final : public FixedTool {
 public:
  HttpRequestTool() : FixedTool(kInfo) {}

  Result<std::string> execute(const nlohmann::json& /*arguments*/) const override {
    return fail(fmt::format("The {} tool is not available in this version of zorv yet.", kInfo.name));
  }
};

}  // namespace

std::unique_ptr<Tool> make_http_request_tool() { return std::make_unique<HttpRequestTool>(); }

}  // namespace zorv::tools
