// --output-format json and stream-json: standard output holds JSON objects only, one per line,
// the stream's last object is the one json writes, the final object tells how the run went
// (state, error, usage, each tool call and its decision), and no key ever appears in it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/agent/scripted_model.h"
#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

constexpr const char* kKey = "sk-format-secret-7731";
constexpr const char* kOtherKey = "sk-other-provider-5521";

// Every line of `out` as JSON; fails the test on a line that is not a JSON object of version 1.
std::vector<json> json_lines(const std::string& out) {
  std::vector<json> objects;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    EXPECT_NE(end, std::string::npos) << "the last line is not ended: " << out;
    const std::string line = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
    json object = json::parse(line, nullptr, false);
    EXPECT_TRUE(object.is_object() && object.value("version", 0) == 1) << "not a report line: " << line;
    objects.push_back(std::move(object));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return objects;
}

std::vector<std::string> types_of(const std::vector<json>& events) {
  std::vector<std::string> types;
  for (const auto& event : events) types.push_back(event.value("type", ""));
  return types;
}

struct FormatCase {
  std::string name;
  std::vector<std::string> args;
  std::vector<ScriptedStep> model;
  bool with_key = true;
  // What the final object must hold (compared field by field).
  json expected;
  // The stream's event types, in order.
  std::vector<std::string> events;
};

class OutputFormat : public ::testing::Test {
 protected:
  OutputFormat() : work_(home_.home() / "work") {
    std::filesystem::create_directories(work_);
    home_.write("work/notes.txt", "remember the milk\n");
  }

  // A fresh model answering with `steps`, named by the profile.
  std::unique_ptr<ScriptedModel> model(const std::vector<ScriptedStep>& steps) const {
    auto scripted = std::make_unique<ScriptedModel>();
    scripted->script(steps);
    home_.write(".config/zorv/config.toml",
                fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\nprovider = "
                            "\"openai-compatible\"\nproviders = [\"openai-compatible\"]\ndefault_model = "
                            "\"test-model\"\nprovider_base_url = \"{}/v1\"\ntool_mode = \"ask\"\n\n"
                            "[tool_permissions]\nfile_read = \"allow\"\n",
                            scripted->base_url()));
    return scripted;
  }

  RunSpec invocation(std::vector<std::string> args) const {
    RunSpec launch;
    launch.args = std::move(args);
    launch.env["CI"] = "true";
    launch.env["ZORV_OPENAI_COMPAT_API_KEY"] = kKey;
    // Another provider's key in the environment is a secret as well.
    launch.env["OPENAI_API_KEY"] = kOtherKey;
    launch.cwd = work_;
    return launch;
  }

  ProcessResult run(const FormatCase& c, const std::string& format) const {
    const auto scripted = model(c.model);
    RunSpec launch = invocation({"--output-format", format});
    launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
    // Without a key of the profile's provider, another provider's key would be used instead.
    if (!c.with_key) {
      launch.env.erase("ZORV_OPENAI_COMPAT_API_KEY");
      launch.env.erase("OPENAI_API_KEY");
    }
    return home_.run(launch);
  }

  void check(const FormatCase& c) {
    SCOPED_TRACE(c.name);
    const ProcessResult whole = run(c, "json");
    const ProcessResult streamed = run(c, "stream-json");

    for (const ProcessResult* result : {&whole, &streamed}) {
      EXPECT_FALSE(result->timed_out);
      EXPECT_EQ(result->status, c.expected["status"].get<int>()) << result->err;
      for (const char* secret : {kKey, kOtherKey}) {
        EXPECT_EQ(result->out.find(secret), std::string::npos) << result->out;
        EXPECT_EQ(result->err.find(secret), std::string::npos) << result->err;
      }
    }
    const std::vector<json> only = json_lines(whole.out);
    const std::vector<json> events = json_lines(streamed.out);
    ASSERT_EQ(only.size(), 1U) << whole.out;
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), only.front());
    EXPECT_EQ(types_of(events), c.events) << streamed.out;

    const json& result = only.front();
    EXPECT_EQ(result["type"], "result");
    for (const auto& [field, value] : c.expected.items()) EXPECT_EQ(result[field], value) << field;
  }

  ZorvHome home_;
  std::filesystem::path work_;
};

TEST_F(OutputFormat, FinalObjectAndEventsOfEveryKindOfRun) {
  const json no_calls = json::array();
  const std::vector<FormatCase> cases = {
      {.name = "a success without tools",
       .args = {"--no-tools", "say hello"},
       .model = {say(R"({"state":"success","output":"Hello there.","description":"greeted"})")},
       .expected = {{"status", 0},
                    {"state", "success"},
                    {"output", "Hello there."},
                    {"description", "greeted"},
                    {"error", nullptr},
                    {"provider", "openai-compatible"},
                    {"model", "test-model"},
                    {"iterations", 1},
                    {"tool_calls", no_calls}},
       .events = {"start", "request", "reply", "result"}},
      {.name = "a fail reply",
       .args = {"--no-tools", "say hello"},
       .model = {say(R"({"state":"fail","output":"","description":"Could not do it."})")},
       .expected = {{"status", 1},
                    {"state", "fail"},
                    {"description", "Could not do it."},
                    {"error", "Assistant response indicates failure. Returning non-zero exit code."},
                    {"iterations", 1}},
       .events = {"start", "request", "reply", "result"}},
      {.name = "an error before any request",
       .args = {"say hello"},
       .model = {},
       .with_key = false,
       .expected = {{"status", 1},
                    {"state", nullptr},
                    {"output", nullptr},
                    {"provider", nullptr},
                    {"model", nullptr},
                    {"usage", {{"api_calls", 0}, {"input_tokens", 0}, {"output_tokens", 0}}},
                    {"iterations", 0},
                    {"tool_calls", no_calls}},
       .events = {"result"}},
      {.name = "an approved, a failed and a refused tool call",
       .args = {"read my notes"},
       .model = {calls({{"c1", "file_read", {{"path", "notes.txt"}}},
                        {"c2", "file_read", {{"path", "missing.txt"}}},
                        {"c3", "shell", {{"command", "echo hi"}}}}),
                 say(R"({"state":"success","output":"Milk.","description":"read"})")},
       .expected = {{"status", 0},
                    {"state", "success"},
                    {"output", "Milk."},
                    {"usage", {{"api_calls", 2}, {"input_tokens", 20}, {"output_tokens", 6}}},
                    {"iterations", 2},
                    {"tool_calls",
                     {{{"name", "file_read"}, {"target", "notes.txt"}, {"decision", "approved"}, {"succeeded", true}},
                      {{"name", "file_read"}, {"target", "missing.txt"}, {"decision", "approved"}, {"succeeded", false}},
                      {{"name", "shell"}, {"target", "echo hi"}, {"decision", "refused"}, {"succeeded", false}}}}},
       .events = {"start", "request", "reply", "tool_call", "tool_call", "tool_call", "request", "reply", "result"}},
  };
  for (const auto& c : cases) check(c);
}

// The error of a run that fails is in the final object, and the texts that normally go to
// standard output (the answer, the billing summary) go to standard error instead.
TEST_F(OutputFormat, OnlyTheReportReachesStandardOutput) {
  const auto scripted = model({say(R"({"state":"success","output":"Hello there.","description":"greeted"})")});
  const ProcessResult result =
      home_.run(invocation({"--output-format", "json", "--bill", "-v", "--no-tools", "say hello"}));
  EXPECT_EQ(result.status, 0) << result.err;
  ASSERT_EQ(json_lines(result.out).size(), 1U) << result.out;
  EXPECT_THAT(result.err, HasSubstr("Hello there.\n"));
  EXPECT_THAT(result.err, HasSubstr("=== Billing Summary ==="));
  EXPECT_THAT(result.err, HasSubstr("Using provider: openai-compatible"));
}

// A tool call's whole result is in its event only with --detail.
TEST_F(OutputFormat, ToolResultOnlyWithDetail) {
  for (const bool detail : {false, true}) {
    SCOPED_TRACE(detail ? "--detail" : "without --detail");
    const auto scripted = model({call("c1", "file_read", {{"path", "notes.txt"}}),
                                 say(R"({"state":"success","output":"Milk.","description":"read"})")});
    RunSpec launch = invocation({"--output-format", "stream-json", "read my notes"});
    if (detail) launch.args.insert(launch.args.begin(), "--detail");
    const ProcessResult result = home_.run(launch);
    EXPECT_EQ(result.status, 0) << result.err;
    std::optional<json> tool_call;
    for (const auto& event : json_lines(result.out)) {
      if (event["type"] == "tool_call") tool_call = event;
    }
    ASSERT_TRUE(tool_call) << result.out;
    EXPECT_GT((*tool_call)["size"].get<int>(), 0);
    EXPECT_EQ(tool_call->contains("result"), detail);
    if (detail) {
      EXPECT_THAT((*tool_call)["result"].get<std::string>(), HasSubstr("remember the milk"));
    }
  }
}

// A question on the terminal and its answer are events of the stream.
TEST_F(OutputFormat, QuestionAndAnswerAreEvents) {
  const auto scripted = model({call("c1", "shell", {{"command", "echo hi"}}),
                               say(R"({"state":"success","output":"Done.","description":"ran"})")});
  auto env = home_.environment();
  env["ZORV_OPENAI_COMPAT_API_KEY"] = kKey;
  const std::string command =
      fmt::format("exec '{}' --output-format stream-json 'run echo' > events.jsonl", zorv_binary());
  PtySession session("/bin/sh", {"-c", command}, env, work_.string());
  ASSERT_TRUE(session.wait_for("Allow?")) << session.text();
  session.send("\r");
  EXPECT_EQ(session.wait_exit(std::chrono::seconds(20)), 0) << session.text();
  const std::vector<json> events = json_lines(read_file(work_ / "events.jsonl"));
  json question;
  json answer;
  for (const auto& event : events) {
    if (event["type"] == "question") question = event;
    if (event["type"] == "answer") answer = event;
  }
  EXPECT_EQ(question["text"], "Allow shell: echo hi?");
  EXPECT_EQ(answer["text"], "Yes");
}

}  // namespace
}  // namespace zorv::test
