// Plan runs with tools: the model may ask the user, through the `ask` tool or a proceeding
// reply, and the answers reach it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/agent/scripted_model.h"
#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

using nlohmann::json;
using ::testing::Contains;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Each test gets its own scripted model server and temporary home. The config points
// `provider_base_url` at that server with `/v1`, so requests reach its chat-completions route and
// are answered in the OpenAI format.
class PlanRun : public ::testing::Test {
 protected:
  PlanRun() {
    // The config must exist before `plan()` starts the binary. The model is fixed to "test-model",
    // matching what the scripted server reports, and `tool_mode` is "ask".
    home_.write(".config/zorv/config.toml",
                fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\nprovider = "
                            "\"openai-compatible\"\nproviders = [\"openai-compatible\"]\ndefault_model = "
                            "\"test-model\"\nprovider_base_url = \"{}/v1\"\ntool_mode = \"ask\"\n",
                            model_.base_url()));
    // The task file holds a single task, so pressing Enter at the task picker selects it.
    home_.write("pick.md", "# Pick a colour\nChoose the colour for the logo.\n");
  }

  // Starts `zorv plan pick.md` on a pseudo-terminal, picks the task and confirms it, then returns
  // while the run is still going. It uses EXPECT rather than ASSERT because gtest's ASSERT macros
  // only work in functions returning void.
  std::unique_ptr<PtySession> plan() const {
    auto env = home_.environment();
    // The API key is only needed for the provider to send requests; the scripted server ignores
    // it.
    env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test";
    auto session = std::make_unique<PtySession>(ZORV_BINARY_PATH, std::vector<std::string>{"plan", "pick.md"}, env,
                                                home_.home().string());
    EXPECT_TRUE(session->wait_for("Select a task to execute")) << session->text();
    session->send(keys::kEnter);
    EXPECT_TRUE(session->wait_for("Execute this task?")) << session->text();
    session->send(keys::kEnter);
    return session;
  }

  ScriptedModel model_;
  ZorvHome home_;
};

// Collects the function names from the `tools` array of an OpenAI-format request body, in the
// order they were offered.
std::vector<std::string> offered_names(const json& request) {
  std::vector<std::string> names;
  for (const auto& tool : request["tools"]) names.push_back(tool["function"]["name"].get<std::string>());
  return names;
}

TEST_F(PlanRun, TheAskToolsChoiceReachesTheModelAsTheToolResult) {
  model_.script({call("q1", "ask", {{"question", "Which colour?"}, {"options", {"red", "green", "blue"}}}),
                 say(R"({"state":"success","output":"green it is"})")});
  auto session = plan();
  ASSERT_TRUE(session->wait_for("Which colour?")) << session->text();
  // One Down moves from "red", the first option, to "green".
  session->send(keys::kDown);
  session->send(keys::kEnter);
  EXPECT_EQ(session->wait_exit(), 0) << session->text();
  EXPECT_THAT(session->text(), EndsWith("green it is\n"));

  ASSERT_EQ(model_.requests().size(), 2u);
  const json first = model_.request(0);
  EXPECT_THAT(offered_names(first), Contains("ask"));
  // The first message of the first request must name "proceeding" among the reply states the model
  // may use.
  EXPECT_THAT(first["messages"][0]["content"].get<std::string>(), HasSubstr("| \"proceeding\""));
  // In the second request, the fourth message is the tool result for call q1, and its content is
  // only the chosen option's text.
  EXPECT_EQ(model_.request(1)["messages"][3], json({{"role", "tool"}, {"tool_call_id", "q1"}, {"content", "green"}}));
}

TEST_F(PlanRun, AProceedingReplyAsksTheUserAndStartsAFreshConversation) {
  model_.script({say(R"({"state":"proceeding","description":"Need a shade","arguments":{"prompt":"Which shade?",
                     "options":["light","dark"]}})"),
                 say(R"({"state":"success","output":"dark blue"})")});
  auto session = plan();
  ASSERT_TRUE(session->wait_for("Which shade?")) << session->text();
  // One Down moves from "light" to "dark".
  session->send(keys::kDown);
  session->send(keys::kEnter);
  EXPECT_EQ(session->wait_exit(), 0) << session->text();

  ASSERT_EQ(model_.requests().size(), 2u);
  const json second = model_.request(1)["messages"];
  // Only two messages are sent, so the earlier proceeding reply is not carried over.
  ASSERT_EQ(second.size(), 2u);  // a fresh conversation
  // The user's answer is appended to the last message under a marker line, after a blank line.
  EXPECT_THAT(second[1]["content"].get<std::string>(), EndsWith("\n\n[Additional user input]\ndark\n"));
}

}  // namespace
}  // namespace zorv::test
