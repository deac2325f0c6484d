/*
 * Covers the parsing of a model's reply against the output contract. <think> blocks are split off,
 * and the JSON object holding state, output, description, arguments and thinking is found. A state
 * is read from that object or, failing that, from a "status:" or "state:" line near the top, and
 * such lines can be stripped. The instruction block added to a prompt is also checked. Most tests
 * are tables of input and expected values run in a loop under SCOPED_TRACE, so a failure names its
 * input.
 */
#include "agent/reply_contract.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace zorv::agent {
namespace {

using nlohmann::json;

// Tags match in any letter case, and block text is trimmed, with blocks empty after trimming
// dropped. The text outside is kept byte for byte, including the newline after a closing tag. An
// unclosed tag leaves the reply untouched, and invalid UTF-8 inside a block passes through.
TEST(ExtractThinking, BlocksAndRest) {
  struct Case {
    std::string reply;
    std::vector<std::string> blocks;
    std::string rest;
  };
  const std::vector<Case> cases = {
      {"plain answer", {}, "plain answer"},
      {"<think> plan </think>{\"a\":1}", {"plan"}, "{\"a\":1}"},
      {"<THINK>\nline one\nline two\n</Think>\nanswer", {"line one\nline two"}, "\nanswer"},
      {"<think>  </think>x<think></think>y", {}, "xy"},
      {"a<think>1</think>b<think>2</think>c", {"1", "2"}, "abc"},
      // Shortest match: the first closing tag ends the block.
      {"<think>1</think>mid</think>", {"1"}, "mid</think>"},
      {"<think>never closed", {}, "<think>never closed"},
      {"<think>caf\xc3\xa9 \xff</think>z", {"caf\xc3\xa9 \xff"}, "z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const ExtractedThinking extracted = extract_thinking(c.reply);
    EXPECT_EQ(extracted.blocks, c.blocks);
    EXPECT_EQ(extracted.rest, c.rest);
  }
}

// The object may be bare, fenced or after prose. The state is trimmed and read in any case, null
// members become empty strings, and extra keys are ignored. Think blocks are removed before the
// search, so the "fail" inside one is not seen and the later "success" decides.
TEST(ParseAgentReply, FindsTheContractObject) {
  struct Case {
    std::string reply;
    ReplyState state;
    std::string output;
    std::string description;
  };
  const std::vector<Case> cases = {
      {R"({"state":"success","output":"42","description":"done"})", ReplyState::Success, "42", "done"},
      {"Here is the result:\n```json\n{\"state\": \"success\", \"output\": \"42\"}\n```", ReplyState::Success, "42", ""},
      {R"({"state":"  SUCCESS ","output":"x"})", ReplyState::Success, "x", ""},
      {R"({"state":"Fail","description":"no access"})", ReplyState::Fail, "", "no access"},
      {R"({"state":"proceeding","output":null,"description":null})", ReplyState::Proceeding, "", ""},
      {"<THINK>\n{\"state\":\"fail\"}\n</think>  {\"state\":\"success\",\"output\":\"ok\"}", ReplyState::Success, "ok", ""},
      // Non-string members are kept as compact JSON text.
      {R"({"state":"success","output":{"b": [1, 2]},"description":42})", ReplyState::Success, R"({"b":[1,2]})", "42"},
      {R"({"state":"success","output":true,"extra":"ignored"})", ReplyState::Success, "true", ""},
      // An array is not an object, but the brace slice finds the object inside it.
      {R"([{"state":"fail"}])", ReplyState::Fail, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const std::optional<AgentReply> reply = parse_agent_reply(c.reply);
    // ASSERT ends the case before the dereferences below can touch an empty optional.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->state, c.state);
    EXPECT_EQ(reply->output, c.output);
    EXPECT_EQ(reply->description, c.description);
  }
}

// The JSON form accepts only success, fail and proceeding as a string state. So
// "success_with_warnings", "done", a number, a missing state or a plain array give nothing. A
// reply with nothing but thinking does too.
TEST(ParseAgentReply, NoReply) {
  const std::vector<std::string> cases = {
      "",
      "   \n\t ",
      "<think>only thinking</think>",
      "Just a plain answer.",
      R"({"state":"success_with_warnings","output":"x"})",
      R"({"state":"done"})",
      R"({"state":1})",
      R"({"output":"no state"})",
      R"(["state","success"])",
      // A brace pair in prose before the object makes the slice invalid JSON.
      R"(Use {braces} like this: {"state":"success"})",
      R"(} {"state":"success")",
  };
  for (const auto& reply : cases) {
    SCOPED_TRACE(reply);
    EXPECT_FALSE(parse_agent_reply(reply));
  }
}

// arguments keeps any JSON value, so an explicit null is present but null, unlike an absent key.
// thinking is kept only as a string and untrimmed, so the number 7 is dropped.
TEST(ParseAgentReply, ArgumentsAndThinking) {
  const auto absent = parse_agent_reply(R"({"state":"proceeding"})");
  ASSERT_TRUE(absent);
  EXPECT_FALSE(absent->arguments);
  EXPECT_FALSE(absent->thinking);

  const auto null_arguments = parse_agent_reply(R"({"state":"proceeding","arguments":null,"thinking":7})");
  ASSERT_TRUE(null_arguments);
  ASSERT_TRUE(null_arguments->arguments);
  EXPECT_TRUE(null_arguments->arguments->is_null());
  EXPECT_FALSE(null_arguments->thinking);

  const auto full = parse_agent_reply(
      R"({"state":"proceeding","arguments":{"prompt":"Pick","options":["a","b"]},"thinking":" why "})");
  ASSERT_TRUE(full);
  ASSERT_TRUE(full->arguments);
  EXPECT_EQ(*full->arguments, json::parse(R"({"prompt":"Pick","options":["a","b"]})"));
  EXPECT_EQ(full->thinking, " why ");
}

// The key is status or state in any case, and the colon may have spaces around it. The value is
// matched in any case with spaces or hyphens as separators. The long spellings map onto the three
// basic states or the two extra ones. A bare "failed", a second colon, "=" or a quoted key give
// nothing.
TEST(ParseStateLine, KeysAndValues) {
  struct Case {
    std::string line;
    std::optional<ReplyState> state;
  };
  const std::vector<Case> cases = {
      {"status: success", ReplyState::Success},
      {"State:SUCCESS", ReplyState::Success},
      {"  STATUS  :  Fail  ", ReplyState::Fail},
      {"status: proceeding", ReplyState::Proceeding},
      {"Status: Success With Warnings", ReplyState::SuccessWithWarnings},
      {"status: success-but-can-go-deeper", ReplyState::SuccessButCanGoDeeper},
      {"status: Failed-And-End-The-Loop", ReplyState::Fail},
      {"state: failed but need further steps", ReplyState::Proceeding},
      {"status: fail: really", std::nullopt},
      {"status = success", std::nullopt},
      {"status success", std::nullopt},
      {"result: success", std::nullopt},
      {"\"state\": \"success\"", std::nullopt},
      {"status: failed", std::nullopt},
      {"status:", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(parse_state_line(c.line), c.state);
  }
}

// Puts last on line filler_lines + 1, after numbered filler lines; with 11 filler lines, last is
// the 12th line.
std::string lines_then(int filler_lines, std::string_view last) {
  std::string text;
  for (int i = 0; i < filler_lines; ++i) text += "line " + std::to_string(i) + "\n";
  return text + std::string(last);
}

// A state in the JSON object wins. An unknown JSON state gives nothing, since its quoted key line
// is no state line either. JSON without a state falls through to lines. Lines with an unreadable
// value are skipped, and the first readable one among the first 12 lines decides, so one on the
// 13th is ignored.
TEST(FindReplyState, JsonFirstThenStateLines) {
  struct Case {
    const char* name;
    std::string reply;
    std::optional<ReplyState> state;
  };
  const std::vector<Case> cases = {
      {"json object", R"({"state":"fail"})", ReplyState::Fail},
      {"json in prose", "Done.\n{\"state\": \" Proceeding \"}", ReplyState::Proceeding},
      {"json state unknown to the json form, quoted key does not match",
       "{\n\"state\": \"success_with_warnings\"\n}", std::nullopt},
      {"json without state falls through to lines", "status: fail\n{\"output\":\"x\"}", ReplyState::Fail},
      {"hyphenated state line on the second line", "Working on it\nStatus: Failed-But-Need-Further-Steps",
       ReplyState::Proceeding},
      {"first state line decides", "\n\nstatus: maybe\nstate: success\nstatus: fail", ReplyState::Success},
      {"state line on the 12th line", lines_then(11, "status: fail"), ReplyState::Fail},
      {"state line on the 13th line", lines_then(12, "status: fail"), std::nullopt},
      {"think blocks are not removed first", "<think>{\"state\":\"fail\"}</think>", ReplyState::Fail},
      {"empty", "", std::nullopt},
      {"white space", " \n \t", std::nullopt},
      {"plain text", "All good here.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_reply_state(c.reply), c.state);
  }
}

// State lines, even indented ones, are dropped only within the first 12 lines. With 12 filler
// lines, both state lines sit at 13 and 14 and all 14 lines come back.
TEST(StripStateLines, DropsStateLinesOnlyNearTheTop) {
  EXPECT_EQ(strip_state_lines("Status: success\nThe answer\n  state: fail  \nmore"),
            (std::vector<std::string>{"The answer", "more"}));
  EXPECT_EQ(strip_state_lines("status: success"), std::vector<std::string>{});

  std::vector<std::string> twelfth = strip_state_lines(lines_then(11, "status: fail"));
  EXPECT_EQ(twelfth.size(), 11u);
  std::vector<std::string> thirteenth = strip_state_lines(lines_then(12, "status: fail\nstatus: fail"));
  EXPECT_EQ(thirteenth.size(), 14u);
  EXPECT_EQ(thirteenth.back(), "status: fail");
}

// The prompt comes first, then an empty line and the block, with no trailing newline. With
// proceeding allowed, the state list and an arguments line include it, plus guidance. Without it,
// the arguments line is gone and the model is told to choose success or fail.
TEST(ContractAddendum, ExactBlocks) {
  EXPECT_EQ(contract_addendum("Summarise README.md", true),
            "Summarise README.md\n"
            "\n"
            "[Output contract]\n"
            "Return ONLY valid JSON (no markdown, no extra text):\n"
            "{\n"
            "  \"state\": \"success\" | \"fail\" | \"proceeding\",\n"
            "  \"output\": \"<cli output string or empty>\",\n"
            "  \"description\": \"<human-readable explanation or error reason>\",\n"
            "  \"arguments\": {\"prompt\":\"...\", \"options\":[\"...\",\"...\"]} | \"prompt text\" | null,\n"
            "  \"thinking\": \"<optional, mainly when think mode is enabled>\"\n"
            "}\n"
            "If additional input/options are needed, return `state: \"proceeding\"` with `arguments` guidance.\n"
            "Do not include additional keys unless necessary.");
  EXPECT_EQ(contract_addendum("Summarise README.md", false),
            "Summarise README.md\n"
            "\n"
            "[Output contract]\n"
            "Return ONLY valid JSON (no markdown, no extra text):\n"
            "{\n"
            "  \"state\": \"success\" | \"fail\",\n"
            "  \"output\": \"<cli output string or empty>\",\n"
            "  \"description\": \"<human-readable explanation or error reason>\",\n"
            "  \"thinking\": \"<optional, mainly when think mode is enabled>\"\n"
            "}\n"
            "Do not return `state: \"proceeding\"`; choose `success` or `fail`.\n"
            "Do not include additional keys unless necessary.");
}

}  // namespace
}  // namespace zorv::agent
