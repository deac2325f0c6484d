// JSON from a model service nested far deeper than any real reply: wherever it sits (the whole
// body, a call's arguments as an object or as a string, the final text), zorv ends with a clear
// error or goes on, and is never killed by a signal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "support/http_server.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr std::size_t kDepth = 300000;
constexpr std::string_view kSuccess = R"({\"state\":\"success\",\"output\":\"done\",\"description\":\"\"})";

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// A service answering the first request with a set raw body and every later one with a success
// text, on the routes of all three wire formats.
class RawModel {
public:
  RawModel(std::string first, std::string later) : first_(std::move(first)), later_(std::move(later)) {
    const auto answer = [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.set_content(answered_++ == 0 ? first_ : later_, "application/json");
    };
    server_.server().Post(".*/chat/completions", answer);
    server_.server().Post("/v1/messages", answer);
    server_.server().Post(".*:generateContent", answer);
    server_.start();
  }
  std::string base_url() const { return server_.base_url(); }

private:
  TestHttpServer server_;
  std::mutex mutex_;
  int answered_ = 0;
  std::string first_;
  std::string later_;
};

std::string openai_calls(const std::string& arguments) {
  return fmt::format(R"({{"choices":[{{"index":0,"finish_reason":"tool_calls","message":{{"role":"assistant",)"
                     R"("content":null,"tool_calls":[{{"id":"c1","type":"function","function":{{"name":"file_read",)"
                     R"("arguments":{}}}}}]}}}}]}})",
                     arguments);
}

std::string openai_text(std::string_view text) {
  return fmt::format(R"({{"choices":[{{"index":0,"finish_reason":"stop","message":{{"role":"assistant",)"
                     R"("content":"{}"}}}}]}})",
                     text);
}

const std::string kOpenAiSuccess = openai_text(kSuccess);
const std::string kAnthropicSuccess =
    fmt::format(R"({{"content":[{{"type":"text","text":"{}"}}],"stop_reason":"end_turn"}})", kSuccess);
const std::string kGoogleSuccess =
    fmt::format(R"({{"candidates":[{{"content":{{"parts":[{{"text":"{}"}}],"role":"model"}}}}]}})", kSuccess);

TEST(DeepJson, EndsWithAClearErrorOrGoesOnNeverASignal) {
  const std::string deep = nested_arrays(kDepth);
  const std::string deep_text = std::string(kDepth, '[');
  struct Case {
    std::string name;
    std::string provider;
    std::string first;
    std::string later;
    // Empty when the run goes on to its success reply.
    std::string error;
  };
  const std::string parse_error = "JSON nested deeper than 512 levels";
  const Case cases[] = {
      {"whole body", "openai-compatible", deep, kOpenAiSuccess, parse_error},
      {"arguments object", "openai-compatible", openai_calls(deep), kOpenAiSuccess, parse_error},
      // The arguments text is read as JSON by zorv itself; too deep, it counts as no JSON.
      {"arguments string", "openai-compatible", openai_calls('"' + deep + '"'), kOpenAiSuccess, ""},
      {"final text", "openai-compatible", openai_text(deep), kOpenAiSuccess, ""},
      {"final text object", "openai-compatible", openai_text(R"({\"state\":\"success\",\"output\":)" + deep + "}"),
       kOpenAiSuccess, ""},
      {"anthropic input", "anthropic",
       fmt::format(R"({{"content":[{{"type":"tool_use","id":"t1","name":"file_read","input":{}}}]}})", deep),
       kAnthropicSuccess, parse_error},
      {"google args", "google",
       fmt::format(
           R"({{"candidates":[{{"content":{{"parts":[{{"functionCall":{{"name":"file_read","args":{}}}}}]}}}}]}})",
           deep),
       kGoogleSuccess, parse_error},
      // Unclosed: the parser must stop at the limit, not at the end of the text.
      {"unclosed body", "openai-compatible", deep_text, kOpenAiSuccess, parse_error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawModel model(c.first, c.later);
    ZorvHome home;
    fs::create_directories(home.home() / "work");
    const std::string base = c.provider == "anthropic"           ? model.base_url() + "/v1/messages"
                             : c.provider == "openai-compatible" ? model.base_url() + "/v1"
                                                                 : model.base_url();
    home.write(".config/zorv/config.toml",
               fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\nprovider = \"{0}\"\n"
                           "providers = [\"{0}\"]\ndefault_model = \"m\"\nprovider_base_url = \"{1}\"\n"
                           "tool_mode = \"allow\"\n",
                           c.provider, base));
    RunSpec invocation;
    invocation.args = {"read it"};
    invocation.env = home.environment();
    invocation.env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test";
    invocation.env["ANTHROPIC_API_KEY"] = "sk-ant-test";
    invocation.env["GEMINI_API_KEY"] = "gm-test";
    invocation.env["CI"] = "true";
    invocation.cwd = home.home() / "work";
    const auto result = home.run(invocation);
    ASSERT_FALSE(result.timed_out);
    EXPECT_LT(result.status, 128) << result.err;
    if (c.error.empty()) {
      EXPECT_EQ(result.status, 0) << result.err;
    } else {
      EXPECT_NE(result.status, 0);
      EXPECT_THAT(result.err, HasSubstr(c.error));
    }
  }
}

} // namespace
} // namespace zorv::test
