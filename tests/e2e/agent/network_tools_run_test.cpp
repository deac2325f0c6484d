// The built binary runs the web and Git tools for a scripted model: the results the model gets
// back come from a local web server and a real repository.

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/agent/scripted_model.h"
#include "support/http_server.h"
#include "support/temp_home.h"
#include "util/process.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(NetworkToolsRun, WebAndGitToolResultsReachTheModel) {
  ScriptedModel model;
  ZorvHome home;
  const fs::path work = home.home() / "work";
  fs::create_directories(work);
  home.write(".config/zorv/config.toml",
             fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\nprovider = "
                         "\"openai-compatible\"\nproviders = [\"openai-compatible\"]\ndefault_model = \"m\"\n"
                         "provider_base_url = \"{}/v1\"\n",
                         model.base_url()));

  TestHttpServer site;
  site.server().Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><script>x()</script><p>Opening hours</p><p>9&ndash;5 &amp; weekends</p></html>",
                    "text/html");
  });
  site.server().Post("/api", [](const httplib::Request& req, httplib::Response& res) {
    res.status = 201;
    res.set_content(req.get_header_value("Authorization") + " " + req.body, "text/plain");
  });
  site.start();

  process::Command init;
  init.program = "git";
  init.arguments = {"init", "-q", "-b", "main", work.string()};
  const auto initialised = process::run_captured(init);
  ASSERT_TRUE(initialised && initialised->exit.succeeded());
  home.write("work/todo.txt", "milk\n");

  model.script({calls({{"c1", "web_fetch", {{"url", site.base_url() + "/page"}}},
                       {"c2", "http_request",
                        {{"url", site.base_url() + "/api"},
                         {"method", "post"},
                         {"headers", {{"Authorization", "Bearer s3cret"}}},
                         {"body", "ping"}}},
                       {"c3", "git_operations", {{"operation", "status"}, {"cwd", work.string()}}}}),
                say(R"({"state":"success","output":"done"})")});
  RunSpec invocation;
  invocation.args = {"--yes", "check the site"};
  invocation.cwd = work;
  invocation.env = home.environment();
  invocation.env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test";
  invocation.env["CI"] = "1";
  const auto result = home.run(invocation);

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "done\n");
  ASSERT_EQ(model.requests().size(), 2u);
  const json messages = model.request(1)["messages"];
  ASSERT_EQ(messages.size(), 6u) << messages.dump(1);
  EXPECT_EQ(messages[3]["content"], "Opening hours\n9&ndash;5 & weekends");
  EXPECT_EQ(messages[4]["content"],
            "Status: 201\nRequest Headers: Authorization: ***REDACTED***\n\nResponse Body:\n"
            "Bearer s3cret ping");
  EXPECT_EQ(messages[5]["content"], "# branch.oid (initial)\n# branch.head main\n? todo.txt\n");
}

}  // namespace
}  // namespace zorv::test
