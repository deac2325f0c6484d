// The conversation is held once: a run whose tool results add up to about 19 MiB peaks well
// below the several copies the request bodies once made of it (about seven).

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kBatches = 3;
constexpr std::size_t kCallsPerBatch = 100;
constexpr std::size_t kResultBytes = 64 * 1024;

// A model asking for a batch of `file_read` calls per request until `kBatches` have been
// answered, then ending with success. It counts the results by text, not by parsing the body.
void serve_batches(TestHttpServer& server) {
  server.server().Post(".*/chat/completions", [](const httplib::Request& req, httplib::Response& res) {
    std::size_t results = 0;
    for (auto at = req.body.find(R"("role":"tool")"); at != std::string::npos;
         at = req.body.find(R"("role":"tool")", at + 1)) {
      ++results;
    }
    json message = {{"role", "assistant"}, {"content", nullptr}};
    if (results / kCallsPerBatch >= kBatches) {
      message["content"] = R"({"state":"success","output":"done","description":""})";
    } else {
      json calls = json::array();
      for (std::size_t i = 0; i < kCallsPerBatch; ++i) {
        calls.push_back({{"id", fmt::format("c{}", results + i)},
                         {"type", "function"},
                         {"function", {{"name", "file_read"}, {"arguments", R"({"path":"result.txt"})"}}}});
      }
      message["tool_calls"] = std::move(calls);
    }
    res.set_content(json{{"choices", json::array({{{"index", 0}, {"message", message}}})}}.dump(), "application/json");
  });
  server.start();
}

TEST(ConversationMemory, PeakStaysNearTheSizeOfTheResults) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in quarantine and adds redzones: the peak says nothing here";
#endif
  TestHttpServer model;
  serve_batches(model);
  ZorvHome home;
  std::string lines;
  while (lines.size() < kResultBytes)
    lines += std::string(63, 'x') + "\n";
  home.write("work/result.txt", lines);
  home.write(
      ".config/zorv/config.toml",
      fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\nprovider = \"openai-compatible\"\n"
                  "providers = [\"openai-compatible\"]\ndefault_model = \"m\"\nprovider_base_url = \"{}/v1\"\n"
                  "tool_mode = \"allow\"\n",
                  model.base_url()));
  RunSpec invocation;
  invocation.args = {"read it all"};
  invocation.env = home.environment();
  invocation.env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test";
  invocation.env["CI"] = "true";
  invocation.cwd = home.home() / "work";
  const auto result = home.run(invocation);
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(result.out, "done\n");

  // The largest of the children waited for so far, which this run is by far.
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &usage), 0);
  const std::size_t results_kib = kBatches * kCallsPerBatch * kResultBytes / 1024;
  const auto peak_kib = static_cast<std::size_t>(usage.ru_maxrss);
  // Generous: twice the results and 32 MiB for the program itself.
  EXPECT_LE(peak_kib, 2 * results_kib + 32 * 1024) << "results: " << results_kib << " KiB";
}

} // namespace
} // namespace zorv::test
