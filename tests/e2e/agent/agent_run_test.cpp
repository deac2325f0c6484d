// `zorv` with tools: the built binary runs the agent loop against a scripted model service, and
// every request the loop sends, the files it touches and what it prints are checked.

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

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kSuccess = R"({"state":"success","output":"done","description":"finished"})";
constexpr std::string_view kFail = R"({"state":"fail","output":"","description":"cannot"})";

class AgentRun : public ::testing::Test {
 protected:
  AgentRun() : work_(home_.home() / "work") {
    fs::create_directories(work_);
    configure("ask");
  }

  void configure(const std::string& tool_mode, const std::string& extra = "",
                 const std::string& provider = "openai-compatible", std::string base_url = "") {
    if (base_url.empty()) base_url = model_.base_url() + "/v1";
    home_.write(".config/zorv/config.toml",
                fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\nprovider = \"{0}\"\n"
                            "providers = [\"{0}\"]\ndefault_model = \"test-model\"\nprovider_base_url = \"{1}\"\n"
                            "tool_mode = \"{2}\"\n{3}",
                            provider, base_url, tool_mode, extra));
  }

  std::map<std::string, std::string> environment() const {
    auto env = home_.environment();
    env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test-secret";
    env["ANTHROPIC_API_KEY"] = "sk-ant-test";
    env["GEMINI_API_KEY"] = "gm-test";
    return env;
  }

  // Runs non-interactively (CI set, standard input /dev/null) in the work directory.
  ProcessResult run(std::vector<std::string> args) const {
    return home_.run_without_terminal(std::move(args), environment(), work_);
  }

  // The messages of request `index`.
  json messages(std::size_t index) const { return model_.request(index)["messages"]; }

  ScriptedModel model_;
  ZorvHome home_;
  fs::path work_;
};

std::vector<std::string> offered_names(const json& request) {
  std::vector<std::string> names;
  for (const auto& tool : request["tools"]) names.push_back(tool["function"]["name"].get<std::string>());
  return names;
}

TEST_F(AgentRun, MultiStepSuccessSendsEveryToolResultBack) {
  configure("allow");
  model_.script({call("c1", "file_write", {{"path", "notes.txt"}, {"content", "hello"}}),
                 calls({{"c2", "file_read", {{"path", "notes.txt"}}}, {"c3", "list_dir", json::object()}}),
                 say(std::string(kSuccess))});
  const auto result = run({"write a note"});

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "done\n");
  EXPECT_EQ(read_file(work_ / "notes.txt"), "hello");
  ASSERT_EQ(model_.requests().size(), 3u);

  const json first = model_.request(0);
  EXPECT_EQ(first["model"], "test-model");
  EXPECT_THAT(offered_names(first),
              ElementsAre("shell", "ls_tools", "list_dir", "http_get", "file_read", "file_write", "file_append",
                          "file_edit", "http_request", "web_fetch", "web_search", "git_operations"));
  ASSERT_EQ(first["messages"].size(), 2u);
  EXPECT_EQ(first["messages"][0]["role"], "system");
  EXPECT_THAT(first["messages"][0]["content"].get<std::string>(),
              AllOf(StartsWith("You are Zorv, a CLI assistant with access to tools.\n"),
                    HasSubstr("- If the task requires action"), HasSubstr("- OS: linux\n"),
                    HasSubstr("- Working directory: " + fs::canonical(work_).string() + "\n"),
                    Not(HasSubstr("proceeding")), Not(HasSubstr("{{"))));
  EXPECT_EQ(first["messages"][1], json({{"role", "user"}, {"content", "write a note"}}));

  const json second = messages(1);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[2], json::parse(R"({"role":"assistant","content":null,"tool_calls":[{"id":"c1","type":"function",
      "function":{"name":"file_write","arguments":"{\"content\":\"hello\",\"path\":\"notes.txt\"}"}}]})"));
  EXPECT_EQ(second[3], json({{"role", "tool"}, {"tool_call_id", "c1"}, {"content", "Written 5 bytes to notes.txt"}}));

  const json third = messages(2);
  ASSERT_EQ(third.size(), 7u) << third.dump(1);  // a clean batch adds no user message
  EXPECT_EQ(third[5], json({{"role", "tool"}, {"tool_call_id", "c2"}, {"content", "hello"}}));
  EXPECT_EQ(third[6], json({{"role", "tool"}, {"tool_call_id", "c3"}, {"content", "  notes.txt"}}));
}

TEST_F(AgentRun, FailedToolIsReportedAndTheModelRecovers) {
  configure("allow");
  home_.write("work/real.txt", "content");
  model_.script({call("c1", "file_read", {{"path", "missing.txt"}}), call("c2", "nope_tool", json::object()),
                 call("c3", "file_read", {{"path", "real.txt"}}), say(std::string(kSuccess))});
  const auto result = run({"read it"});

  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(model_.requests().size(), 4u);
  const json second = messages(1);
  ASSERT_EQ(second.size(), 5u);
  EXPECT_THAT(second[3]["content"].get<std::string>(),
              StartsWith("[Tool call failed] Error: Failed to read file 'missing.txt': "));
  EXPECT_EQ(second[4]["role"], "user");
  const std::string summary = second[4]["content"];
  EXPECT_THAT(summary, StartsWith("[Tool execution update]\nOne or more tool calls failed. Do not stop yet.\n"
                                  "Try alternative tools or approaches and continue until the original request is "
                                  "fulfilled or the iteration limit is reached.\nFailed calls:\n1. file_read: Error: "
                                  "Failed to read file 'missing.txt': "));
  EXPECT_THAT(summary, Not(HasSubstr("Hint:")));

  const json third = messages(2);
  EXPECT_EQ(third[6], json({{"role", "tool"}, {"tool_call_id", "c2"}, {"content", "[Tool call failed] Unknown tool: nope_tool"}}));
  EXPECT_EQ(third[7]["content"], "[Tool execution update]\nOne or more tool calls failed. Do not stop yet.\n"
                                 "Try alternative tools or approaches and continue until the original request is "
                                 "fulfilled or the iteration limit is reached.\nFailed calls:\n"
                                 "1. nope_tool: Unknown tool: nope_tool");
  EXPECT_EQ(messages(3)[9], json({{"role", "tool"}, {"tool_call_id", "c3"}, {"content", "content"}}));
}

TEST_F(AgentRun, ThreeFailRepliesInARowEndTheRunWithTheThird) {
  model_.script({call("c1", "ls_tools", json::object()), say(std::string(kFail)), say(std::string(kFail)),
                 say(std::string(kFail))});
  const auto result = run({"try"});

  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("Error: Assistant response indicates failure."));
  EXPECT_EQ(result.out, "cannot\n");
  ASSERT_EQ(model_.requests().size(), 4u);
  const auto expected_retry = [](int retries) {
    return fmt::format(
        "[Retry required]\nYour last reply used `state: \"fail\"`, but this task may still be recoverable.\n"
        "Try another tool/source strategy now (for web tasks: choose a different result URL or reduce "
        "`web_fetch.max_chars`). Use `state: \"proceeding\"` while continuing.\n"
        "Only return `state: \"fail\"` after alternative attempts are exhausted.\n"
        "Retry budget: {}/2.\nLast reply:\n{}",
        retries, kFail);
  };
  EXPECT_EQ(messages(2).back()["content"], expected_retry(1));
  EXPECT_EQ(messages(3).back()["content"], expected_retry(2));
  // The model's own replies are never stored: only the quoted retries carry them.
  EXPECT_EQ(messages(3).size(), messages(2).size() + 1);
}

TEST_F(AgentRun, AFailWithoutToolUseIsNotRetried) {
  model_.script({say(std::string(kFail))});
  const auto result = run({"try"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(model_.requests().size(), 1u);
}

TEST_F(AgentRun, IterationLimitStopsAfterThirtyRequests) {
  configure("allow");
  model_.script({call("c1", "ls_tools", json::object())});
  const auto result = run({"loop"});

  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("Error: Agent loop reached maximum iterations (30). Stopping."));
  EXPECT_EQ(model_.requests().size(), 30u);
  EXPECT_EQ(result.out, "");
}

TEST_F(AgentRun, MissingProgramFailsBeforeApprovalWithTheHint) {
  model_.script({call("c1", "shell", {{"command", "FOO=1 zorv-no-such-program --flag"}}), say(std::string(kSuccess))});
  const auto result = run({"--detail", "run it"});

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.err, HasSubstr("[zorv] shell: FOO=1 zorv-no-such-program --flag  \u2717 (command not found: "
                                    "zorv-no-such-program)\n"));
  const json second = messages(1);
  EXPECT_EQ(second[3]["content"], "[Tool call failed] [stderr] sh: 1: zorv-no-such-program: not found");
  EXPECT_THAT(second[4]["content"].get<std::string>(),
              EndsWith("1. shell: [stderr] sh: 1: zorv-no-such-program: not found\nHint: if a shell command is "
                       "missing, do NOT end the loop. Use `web_search` for discovery and `web_fetch` to verify "
                       "details, then continue."));
}

TEST_F(AgentRun, NonInteractiveRunRefusesCallsThatWouldAsk) {
  model_.script({call("c1", "file_write", {{"path", "x.txt"}, {"content", "x"}}), say(std::string(kSuccess))});
  const auto result = run({"write"});

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_FALSE(fs::exists(work_ / "x.txt"));
  EXPECT_EQ(messages(1)[3]["content"],
            "[Tool call failed] Denied: non-interactive mode. Use --yes to auto-approve.");
}

TEST_F(AgentRun, YesApprovesEverythingButADeniedTool) {
  configure("ask", "\n[tool_permissions]\nshell = \"deny\"\n");
  model_.script({calls({{"c1", "shell", {{"command", "echo hi"}}}, {"c2", "file_write", {{"path", "y.txt"}, {"content", "y"}}}}),
                 say(std::string(kSuccess))});
  const auto result = run({"--yes", "do"});

  ASSERT_EQ(result.status, 0) << result.err;
  const auto offered = offered_names(model_.request(0));
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "shell"), 0);
  EXPECT_EQ(messages(1)[3]["content"], "[Tool call failed] Denied: tool is disabled");
  EXPECT_EQ(messages(1)[4]["content"], "Written 1 bytes to y.txt");
  EXPECT_EQ(read_file(work_ / "y.txt"), "y");
}

TEST_F(AgentRun, ToolModeAllowRunsShellWithoutAsking) {
  configure("allow");
  model_.script({call("c1", "shell", {{"command", "echo hi; echo oops >&2"}}), say(std::string(kSuccess))});
  const auto result = run({"shell"});

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(messages(1)[3]["content"], "hi\n\n[stderr] oops\n");
}

TEST_F(AgentRun, DetailShowsRequestsResponsesAndStatusLines) {
  configure("allow");
  model_.script({call("c1", "ls_tools", json::object()), say(std::string(kSuccess))});
  const auto result = run({"--detail", "list"});

  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("[detail][request #1] [system]\nYou are Zorv"));
  EXPECT_THAT(result.out, HasSubstr("[detail][response #1] Tool calls requested:\n- ls_tools({}) id=c1\n"));
  EXPECT_THAT(result.out, HasSubstr("[user]\nlist\n[assistant_tool_calls]\n- ls_tools({}) id=c1\n[tool_result]\n"
                                    "id=c1\nAvailable tools (13):"));
  EXPECT_THAT(result.out, HasSubstr(fmt::format("[detail][response #2] {}\n", kSuccess)));
  EXPECT_THAT(result.err, HasSubstr("[zorv] ls_tools: available tools  \u2713\n"));
}

// The other two wire formats carry tool calls and results differently.
TEST_F(AgentRun, AnthropicAndGoogleClientsCompleteAToolRound) {
  home_.write("work/a.txt", "alpha");
  struct Case {
    std::string provider;
    std::string base_url;
  };
  for (const Case& c : {Case{"anthropic", model_.base_url() + "/v1/messages"}, Case{"google", model_.base_url()}}) {
    SCOPED_TRACE(c.provider);
    ScriptedModel model;
    configure("allow", "", c.provider, c.provider == "anthropic" ? model.base_url() + "/v1/messages" : model.base_url());
    model.script({call("id-1", "file_read", {{"path", "a.txt"}}), say(std::string(kSuccess))});
    const auto result = run({"read a"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "done\n");
    ASSERT_EQ(model.requests().size(), 2u);
    EXPECT_THAT(model.requests()[1].body, HasSubstr("alpha"));
  }
}

// Google: a call made while thinking goes back with its signature, and the answers to parallel
// calls go back as one content.
TEST_F(AgentRun, GoogleGetsSignaturesBackAndOneContentPerBatch) {
  home_.write("work/a.txt", "alpha");
  home_.write("work/b.txt", "beta");
  configure("allow", "", "google", model_.base_url());
  model_.script(
      {calls({{"id-1", "file_read", {{"path", "a.txt"}}, "c2lnLTE="}, {"id-2", "file_read", {{"path", "b.txt"}}}}),
       say(std::string(kSuccess))});
  const auto result = run({"read both"});
  ASSERT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(model_.requests().size(), 2u);
  const json contents = model_.request(1)["contents"];
  ASSERT_EQ(contents.size(), 3u) << contents.dump();
  EXPECT_EQ(contents[1].dump(),
            R"({"parts":[{"functionCall":{"args":{"path":"a.txt"},"name":"file_read"},"thoughtSignature":"c2lnLTE="},)"
            R"({"functionCall":{"args":{"path":"b.txt"},"name":"file_read"}}],"role":"model"})");
  EXPECT_EQ(contents[2].dump(),
            R"({"parts":[{"functionResponse":{"name":"file_read","response":{"content":"alpha"}}},)"
            R"({"functionResponse":{"name":"file_read","response":{"content":"beta"}}}],"role":"user"})");
}

// Approval at a real terminal: Yes, No, Edit and Always, one call each.
TEST_F(AgentRun, ApprovalAnswersAtATerminal) {
  model_.script({call("c1", "shell", {{"command", "echo one"}}), call("c2", "shell", {{"command", "echo two"}}),
                 call("c3", "shell", {{"command", "echo three"}}),
                 call("c4", "file_write", {{"path", "w.txt"}, {"content", "w"}}),
                 call("c5", "shell", {{"command", "echo five"}}), say(std::string(kSuccess))});
  auto env = environment();
  PtySession session(ZORV_BINARY_PATH, {"approve"}, env, work_.string());

  ASSERT_TRUE(session.wait_for("shell: echo one")) << session.text();
  ASSERT_TRUE(session.wait_for("Allow?"));
  session.send(keys::kEnter);  // Yes
  ASSERT_TRUE(session.wait_for("shell: echo two")) << session.text();
  session.send(keys::kDown);
  session.send(keys::kEnter);  // No
  ASSERT_TRUE(session.wait_for("shell: echo three")) << session.text();
  session.send(keys::kDown);
  session.send(keys::kDown);
  session.send(keys::kEnter);  // Edit
  ASSERT_TRUE(session.wait_for("Edit command")) << session.text();
  for (int i = 0; i < 5; ++i) session.send(keys::kBackspace);
  session.send("edited");
  session.send(keys::kEnter);
  ASSERT_TRUE(session.wait_for("file_write: w.txt")) << session.text();
  for (int i = 0; i < 3; ++i) session.send(keys::kDown);
  session.send(keys::kEnter);  // Always
  EXPECT_EQ(session.wait_exit(), 0) << session.text();
  EXPECT_THAT(session.text(), Not(HasSubstr("shell: echo five")));

  ASSERT_EQ(model_.requests().size(), 6u);
  EXPECT_EQ(messages(1).back()["content"], "one\n");
  EXPECT_EQ(messages(2)[5]["content"], "[Tool call failed] Denied by user.");
  EXPECT_EQ(messages(3)[8]["content"], "edited\n");
  EXPECT_EQ(messages(4)[10]["content"], "Written 1 bytes to w.txt");
  EXPECT_EQ(messages(5)[12]["content"], "five\n");
}

TEST_F(AgentRun, ModelOutputIsNeutralisedOnATerminalOnly) {
  const std::string reply = R"({"state":"success","output":"\u001b[2Jred\u0007","description":""})";
  model_.script({say(reply)});
  const auto piped = run({"--no-tools", "colour"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "\x1b[2Jred\x07\n");

  model_.script({say(reply)});
  PtySession session(ZORV_BINARY_PATH, {"--no-tools", "colour"}, environment(), work_.string());
  EXPECT_EQ(session.wait_exit(), 0);
  EXPECT_THAT(session.raw_output(), HasSubstr("\uFFFD[2Jred\uFFFD"));
  EXPECT_THAT(session.raw_output(), Not(HasSubstr("\x1b[2J")));
}

}  // namespace
}  // namespace zorv::test
