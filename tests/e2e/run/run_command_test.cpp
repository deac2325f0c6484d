// `zorv` runs without tools against a local server that speaks the OpenAI chat-completions
// protocol, configured through a profile.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "support/connect_proxy.h"
#include "support/http_server.h"
#include "support/pty_session.h"
#include "support/temp_home.h"
#include "support/test_ca.h"

namespace zorv::test {
namespace {

using nlohmann::json;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr std::string_view kContractTail =
    "\n\n[Output contract]\n"
    "Return ONLY valid JSON (no markdown, no extra text):\n"
    "{\n"
    "  \"state\": \"success\" | \"fail\",\n"
    "  \"output\": \"<cli output string or empty>\",\n"
    "  \"description\": \"<human-readable explanation or error reason>\",\n"
    "  \"thinking\": \"<optional, mainly when think mode is enabled>\"\n"
    "}\n"
    "Do not return `state: \"proceeding\"`; choose `success` or `fail`.\n"
    "Do not include additional keys unless necessary.";

// A chat-completions service that answers each request with the next queued reply text.
class FakeChatService {
 public:
  explicit FakeChatService(std::optional<TlsFiles> tls = std::nullopt) : server_(std::move(tls)) {
    server_.server().Post(".*/chat/completions", [this](const httplib::Request&, httplib::Response& res) {
      std::string content = "{\"state\":\"success\",\"output\":\"default\"}";
      json usage = {{"prompt_tokens", 12}, {"completion_tokens", 5}, {"total_tokens", 17}};
      {
        std::lock_guard lock(mutex_);
        if (!replies_.empty()) {
          content = replies_.front().first;
          usage = replies_.front().second;
          replies_.pop_front();
        }
      }
      json body = {{"id", "chatcmpl-1"},
                   {"object", "chat.completion"},
                   {"created", 1700000000},
                   {"model", "test-model"},
                   {"system_fingerprint", "fp_1"},
                   {"choices", json::array({{{"index", 0},
                                             {"message", {{"role", "assistant"}, {"content", content}, {"refusal", nullptr}}},
                                             {"logprobs", nullptr},
                                             {"finish_reason", "stop"}}})}};
      if (!usage.is_null()) body["usage"] = usage;
      res.set_content(body.dump(), "application/json");
    });
    server_.start();
  }

  void reply(std::string content, json usage = json{{"prompt_tokens", 12}, {"completion_tokens", 5}}) {
    std::lock_guard lock(mutex_);
    replies_.emplace_back(std::move(content), std::move(usage));
  }

  std::string base_url() const { return server_.base_url() + "/v1"; }
  int port() const { return server_.port(); }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  // The text of the single user message of request `index`.
  std::string prompt(std::size_t index = 0) const {
    const auto body = json::parse(requests().at(index).body);
    return body["messages"][0]["content"].get<std::string>();
  }

 private:
  TestHttpServer server_;
  std::mutex mutex_;
  std::deque<std::pair<std::string, json>> replies_;
};

std::string header(const RecordedRequest& request, const std::string& name) {
  const auto it = request.headers.find(name);
  return it == request.headers.end() ? std::string("<absent>") : it->second;
}

std::string profile_toml(const std::string& provider, const std::string& base_url, const std::string& tool_mode) {
  return fmt::format(
      "default_profile = \"default\"\n"
      "active_profile = \"default\"\n"
      "provider = \"{0}\"\n"
      "providers = [\"{0}\"]\n"
      "default_model = \"test-model\"\n"
      "provider_base_url = \"{1}\"\n"
      "tool_mode = \"{2}\"\n",
      provider, base_url, tool_mode);
}

class RunCommand : public ::testing::Test {
 protected:
  RunCommand() { configure("openai-compatible", service_.base_url(), "deny"); }

  void configure(const std::string& provider, const std::string& base_url, const std::string& tool_mode) {
    home_.write(".config/zorv/config.toml", profile_toml(provider, base_url, tool_mode));
  }

  // Runs with the service's key in the environment. Standard input is /dev/null, which reads
  // as an empty pipe: CI is set unless `stdin_text` is given, as a pipeline would.
  ProcessResult run(std::vector<std::string> args, std::optional<std::string> stdin_text = std::nullopt,
                    std::map<std::string, std::string> env = {}) {
    RunSpec invocation;
    invocation.args = std::move(args);
    if (!stdin_text) invocation.env["CI"] = "true";
    invocation.stdin_text = std::move(stdin_text);
    for (auto& [key, value] : env) invocation.env[key] = value;
    invocation.env.emplace("ZORV_OPENAI_COMPAT_API_KEY", "sk-test-secret");
    return home_.run(invocation);
  }
  ProcessResult run_in_ci(std::vector<std::string> args) {
    RunSpec invocation;
    invocation.args = std::move(args);
    invocation.env["CI"] = "true";
    return home_.run(invocation);
  }

  FakeChatService service_;
  ZorvHome home_;
};

TEST_F(RunCommand, SuccessPrintsOutputAndSendsTheContractPrompt) {
  service_.reply(R"({"state":"success","output":"  42  ","description":"the answer"})");
  const auto result = run({"summarise", "briefly"}, "notes line 1\nline 2\n\n  \n");
  EXPECT_EQ(result.out, "42\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);

  ASSERT_EQ(service_.requests().size(), 1u);
  const auto request = service_.requests()[0];
  EXPECT_EQ(header(request, "Authorization"), "Bearer sk-test-secret");
  const auto body = json::parse(request.body);
  EXPECT_EQ(body["model"], "test-model");
  EXPECT_EQ(service_.prompt(), "summarise briefly\n\nnotes line 1\nline 2" + std::string(kContractTail));
}

// An answer that cannot be written is a failure, not a success that printed nothing.
TEST_F(RunCommand, AnswerThatCannotBeWrittenIsAFailure) {
  service_.reply(R"({"state":"success","output":"the answer"})");
  auto env = home_.environment();
  env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test-secret";
  env["CI"] = "1";
  const auto result =
      run_process("/bin/sh", {"-c", "\"$0\" --no-tools x > /dev/full", zorv_binary()}, env, RunSpec{});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "Error: Failed to print output\n\nCaused by:\n    standard output could not be written\n");
  EXPECT_EQ(service_.requests().size(), 1u);
}

TEST_F(RunCommand, ReplyStatesDecideOutputAndStatus) {
  struct Case {
    std::string reply;
    std::string out;
    int status;
  };
  const std::vector<Case> cases = {
      {R"({"state":"success","output":"","description":"Nothing to do"})", "Nothing to do\n", 0},
      {R"({"state":"success","output":"","description":""})", "", 0},
      {R"({"state":"fail","output":"partial"})", "partial\n", 1},
      {R"({"state":"fail"})", "Request failed.\n", 1},
      // Proceeding outside a terminal cannot ask anything.
      {R"({"state":"proceeding","description":"Which file?"})", "Which file?\n", 1},
      {"Here you go.\n```json\n{\"state\":\"success\",\"output\":\"from fence\"}\n```", "from fence\n", 0},
      {"Plain answer without state.", "Plain answer without state.\n", 0},
      {"Status: Fail\nCould not finish", "Could not finish\n", 1},
      {"status: success", "status: success\n", 0},
      {"Sorry, I was unable to access the page.", "Sorry, I was unable to access the page.\n", 1},
      {"I could retrieve it.", "I could retrieve it.\n", 0},
  };
  for (const auto& c : cases) {
    service_.reply(c.reply);
    const auto result = run({"--no-tools", "task"});
    EXPECT_EQ(result.out, c.out) << c.reply;
    EXPECT_EQ(result.status, c.status) << c.reply << "\n" << result.err;
    if (c.status == 1) {
      EXPECT_THAT(result.err, StartsWith("Error: Assistant ")) << c.reply;
    }
  }
}

TEST_F(RunCommand, ThinkModeShowsThinkingAndAsksForIt) {
  service_.reply(R"(<think>plan</think>{"state":"success","output":"42"})");
  auto result = run({"--think", "q"});
  EXPECT_EQ(result.out, "[thinking] plan\n42\n");
  EXPECT_THAT(service_.prompt(0),
              EndsWith("Do not include additional keys unless necessary.\n\n[Think mode]\nBefore your final answer, "
                       "include your reasoning chain inside <think>...</think> and then provide a concise final "
                       "answer."));
  service_.reply(R"({"state":"success","output":"x","thinking":"   "})");
  result = run({"--think", "q"});
  EXPECT_EQ(result.out, "[thinking] No thinking chain returned by provider.\nx\n");
}

TEST_F(RunCommand, BillCountsCallsAndReportedTokens) {
  service_.reply(R"({"state":"success","output":"hi"})", {{"prompt_tokens", 12}, {"completion_tokens", 5}});
  auto result = run({"--bill", "--no-tools", "hi"});
  EXPECT_EQ(result.out, "hi\n\n=== Billing Summary ===\nAPI calls: 1\nInput tokens: 12\nOutput tokens: 5\n");
  // Without usage data the call still counts.
  service_.reply(R"({"state":"fail","output":"no"})", nullptr);
  result = run({"--bill", "hi"});
  EXPECT_EQ(result.out, "no\n\n=== Billing Summary ===\nAPI calls: 1\nInput tokens: 0\nOutput tokens: 0\n");
  EXPECT_EQ(result.status, 1);
}

TEST_F(RunCommand, DetailShowsNumberedRequestAndResponse) {
  service_.reply(R"({"state":"success","output":"ok"})");
  const auto result = run({"--log", "t"});
  EXPECT_THAT(result.out, StartsWith("Sending request to openai-compatible...\n[detail][request #1] t\n\n[Output contract]"));
  EXPECT_THAT(result.out, HasSubstr("\n[detail][response #1] {\"state\":\"success\",\"output\":\"ok\"}\nok\n"));
}

// Detail lines quote the model and the task text; on a terminal their control characters must
// not act, as in the answer itself.
TEST_F(RunCommand, DetailLinesOnATerminalNeutraliseControlCharacters) {
  service_.reply("{\"state\":\"success\",\"output\":\"ok\",\"description\":\"\x1b]0;owned\x07\"}");
  auto env = home_.environment();
  env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test-secret";
  PtySession session(zorv_binary(), {"--detail", "task \x1b[2J"}, env, home_.home().string());
  EXPECT_EQ(session.wait_exit(), 0) << session.text();
  EXPECT_THAT(session.raw_output(), HasSubstr("[detail][response #1]"));
  EXPECT_THAT(session.raw_output(), Not(HasSubstr("\x1b]0;")));
  EXPECT_THAT(session.raw_output(), Not(HasSubstr("\x1b[2J")));
}

// In a terminal, a run that is not a plan run answers a request for more input itself: the
// next cycle's prompt carries the note that nobody can be asked.
TEST_F(RunCommand, ProceedingInATerminalOutsideAPlanRunContinuesWithoutAsking) {
  service_.reply(R"({"state":"proceeding","description":"Which file?"})");
  service_.reply(R"({"state":"success","output":"done"})");
  auto env = home_.environment();
  env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test-secret";
  PtySession session(zorv_binary(), {"--detail", "task"}, env, home_.home().string());
  EXPECT_EQ(session.wait_exit(), 0) << session.text();
  EXPECT_THAT(session.text(), HasSubstr("[detail][request #2] task\n\n[System]\nUser interaction is not available."));
  EXPECT_THAT(session.raw_output(), HasSubstr("\x1b[36mWhich file?\x1b[0m"));
  ASSERT_EQ(service_.requests().size(), 2u);
  EXPECT_THAT(service_.prompt(1),
              StartsWith("task\n\n[System]\nUser interaction is not available. Use the available tools to accomplish "
                         "the task yourself.\n\n\n[Output contract]"));
  EXPECT_THAT(session.text(), EndsWith("done\n"));
}

TEST_F(RunCommand, ModelOptionWinsAndSubtaskSelectorIsDropped) {
  service_.reply(R"({"state":"success","output":"ok"})");
  const auto result = run({"x", "#sub", "y", "--model", "other-model"});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(json::parse(service_.requests().at(0).body)["model"], "other-model");
  EXPECT_THAT(service_.prompt(), StartsWith("x y\n\n[Output contract]"));
}

TEST_F(RunCommand, EmptyPipeFailsOutsideCiAndIsIgnoredInCi) {
  auto result = run({"summarise this"}, " \n");
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err,
            "Error: Piped content is empty.\nNo stdin text was received from the previous command.\nSuggestions:\n"
            "1. Quote or escape special URL characters such as '&'.\n2. Follow redirects when fetching web pages "
            "(`curl -L` or `curl -Ls`).\n3. Verify stdin size before piping (`... | wc -c`).\n");
  EXPECT_TRUE(service_.requests().empty());

  service_.reply(R"({"state":"success","output":"ok"})");
  result = run({"summarise this"}, "", {{"CI", ""}});
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(service_.prompt(), StartsWith("summarise this\n\n[Output contract]"));

  result = run({"x"}, "bad \xff bytes");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, StartsWith("Error: Failed to read piped stdin\n\nCaused by:\n"));
}

TEST_F(RunCommand, ToolModeDenyMustMatchExactly) {
  // "Deny" is not "deny": tools stay on and the request offers them.
  configure("openai-compatible", service_.base_url(), "Deny");
  const auto result = run({"x"});
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_TRUE(json::parse(service_.requests()[0].body).contains("tools"));

  configure("openai-compatible", service_.base_url(), "deny");
  EXPECT_EQ(run({"x"}).status, 0);
  ASSERT_EQ(service_.requests().size(), 2u);
  EXPECT_FALSE(json::parse(service_.requests()[1].body).contains("tools"));
}

TEST_F(RunCommand, MissingKeyAndProviderErrors) {
  const std::string no_key =
      "Error: No API key found. Set a provider-specific env var (e.g. POE_API_KEY, OPENAI_API_KEY, "
      "OPENROUTER_API_KEY), add a .env file, or run `zorv config` to save a key (see --keyring for OS keyring).\n";
  // No provider and no key anywhere: the summary still comes first.
  configure("", "", "deny");
  auto result = run_in_ci({"--bill", "x"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, no_key);
  EXPECT_EQ(result.out, "\n=== Billing Summary ===\nAPI calls: 0\nInput tokens: 0\nOutput tokens: 0\n");

  configure("deepseek", "", "deny");
  EXPECT_EQ(run_in_ci({"x"}).err, no_key);

  // A key stored for the profile reaches the factory, which knows no such provider.
  configure("mystery", "", "deny");
  home_.write(".local/share/zorv/credentials", R"({"default:mystery":"k1"})");
  EXPECT_EQ(run_in_ci({"x"}).err,
            "Error: Provider 'mystery' is not supported. Supported: poe, openai, anthropic, google, xai, openrouter, "
            "ollama, deepseek, minimax, kimi, zai, bedrock, openai-compatible\n");

  configure("openai-compatible", "", "deny");
  EXPECT_EQ(run({"x"}).err, "Error: Provider 'openai-compatible' requires a base URL. Configure `provider_base_url`.\n");
  EXPECT_TRUE(service_.requests().empty());

  // Ollama needs no key and sends none.
  configure("ollama", service_.base_url(), "deny");
  service_.reply(R"({"state":"success","output":"local"})");
  result = run_in_ci({"x"});
  EXPECT_EQ(result.out, "local\n");
  EXPECT_EQ(header(service_.requests().back(), "Authorization"), "<absent>");
}

TEST_F(RunCommand, StoredKeysComeBeforeTheEnvironment) {
  home_.write(".local/share/zorv/credentials", R"({"openai-compatible":"sk-stored","other":"x"})");
  service_.reply(R"({"state":"success","output":"ok"})");
  EXPECT_EQ(run({"x"}).status, 0);
  EXPECT_EQ(header(service_.requests().back(), "Authorization"), "Bearer sk-stored");

  home_.write(".local/share/zorv/credentials", R"({"default:openai-compatible":"sk-profile","openai-compatible":"sk-stored"})");
  service_.reply(R"({"state":"success","output":"ok"})");
  EXPECT_EQ(run({"x"}).status, 0);
  EXPECT_EQ(header(service_.requests().back(), "Authorization"), "Bearer sk-profile");
}

// Without a configured provider, the first provider in catalogue order with a key in the
// environment is used: here openrouter, reached at its real host name through a proxy that
// leads to a local TLS server.
TEST(RunCommandProviderChoice, FirstProviderWithAKeyIsUsed) {
  TestCa ca;
  FakeChatService openrouter(ca.issue("openrouter", {"openrouter.ai"}));
  openrouter.reply(R"({"state":"success","output":"via openrouter"})");
  ConnectProxy proxy([&](const std::string& host, int port) {
    return host == "openrouter.ai" ? std::pair<std::string, int>("127.0.0.1", openrouter.port())
                                   : std::pair<std::string, int>(host, port);
  });
  ZorvHome home;
  home.write(".config/zorv/config.toml", profile_toml("", "", "deny"));
  RunSpec invocation;
  invocation.args = {"-v", "x"};
  invocation.env = {{"OPENROUTER_API_KEY", "sk-or"},
              {"HTTPS_PROXY", proxy.url()},
              {"SSL_CERT_FILE", ca.ca_cert().string()},
              {"CI", "1"}};
  const auto result = home.run(invocation);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("Using provider: openrouter, model: test-model"));
  EXPECT_THAT(result.out, EndsWith("via openrouter\n"));
  ASSERT_EQ(openrouter.requests().size(), 1u);
  EXPECT_EQ(openrouter.requests()[0].path, "/api/v1/chat/completions");
  EXPECT_EQ(header(openrouter.requests()[0], "Authorization"), "Bearer sk-or");
  // The configuration on disk is not changed by the choice.
  EXPECT_EQ(read_file(home.config_dir() / "config.toml"), profile_toml("", "", "deny"));

  // A blank profile-scoped key does not hide the key stored under the provider account.
  home.write(".local/share/zorv/credentials", R"({"default:openrouter":"  ","openrouter":"sk-or-stored"})");
  invocation.env.erase("OPENROUTER_API_KEY");
  openrouter.reply(R"({"state":"success","output":"via openrouter"})");
  EXPECT_EQ(home.run(invocation).status, 0);
  ASSERT_EQ(openrouter.requests().size(), 2u);
  EXPECT_EQ(header(openrouter.requests()[1], "Authorization"), "Bearer sk-or-stored");
}

}  // namespace
}  // namespace zorv::test
