/*
 * Checks how a model's final reply is printed and turned into an outcome: nothing once the run is
 * done, a follow-up request, or an error. Each case captures standard output through a temporary
 * file and compares the text with escape sequences stripped. The fixture sets CI=1 so no question
 * can be put to a user, and restores CI afterwards. Follow-up prompts and options built from a
 * reply's arguments, the refusal to ask, and the thinking line format are covered too.
 */
#include "cli/final_reply.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "support/pty_session.h"

namespace zorv::cli {
namespace {

// Runs `action` with standard output going to a temporary file and returns what it printed,
// escape sequences removed (colour depends on where standard output pointed first).
std::string capture_stdout(const std::function<void()>& action) {
  // Flushing first keeps output still buffered from earlier out of the capture.
  std::fflush(stdout);
  std::FILE* file = std::tmpfile();
  // A duplicate of the real standard output is kept so it can be put back after action runs.
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(::fileno(file), STDOUT_FILENO);
  action();
  // A second flush makes sure everything action wrote through stdio reaches the file before the
  // descriptor is restored.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  std::string captured;
  std::rewind(file);
  char buffer[4096];
  // Reads the file in 4096-byte chunks until fread returns 0.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) captured.append(buffer, n);
  std::fclose(file);
  return test::strip_ansi(captured);
}

// Nobody can be asked anything, whether or not the test runs in a terminal.
class FinalReply : public ::testing::Test {
 protected:
  void SetUp() override {
    // An earlier CI value is saved so TearDown can put it back; an unset one stays nullopt and is
    // unset again.
    if (const char* ci = std::getenv("CI")) saved_ci_ = ci;
    ::setenv("CI", "1", 1);
  }
  void TearDown() override {
    if (saved_ci_) ::setenv("CI", saved_ci_->c_str(), 1);
    else ::unsetenv("CI");
  }

 private:
  std::optional<std::string> saved_ci_;
};

// Exact messages the outcome's error must carry.
constexpr const char* kFailure = "Assistant response indicates failure. Returning non-zero exit code.";
constexpr const char* kPromptingDisabled = "Assistant requires additional input, but follow-up prompting is disabled.";

struct Case {
  const char* name;
  std::string reply;
  FinalReplyOptions options;
  std::string printed;
  std::optional<std::string> error;  // nothing: the run is done
};

// With think on, thinking prints as "[thinking] " plus text, or a placeholder when blank or
// absent. Success prints trimmed output, else the description, else nothing. Fail prefers the
// description, with "Request failed." as a last resort. Proceeding errors because nobody can be
// asked. A state line is hidden when it decides, unless it is the only line. A failure phrase
// counts in any case, but only outside think blocks.
TEST_F(FinalReply, PrintsAndDecides) {
  const std::string twelve_lines = "a\nb\nc\nd\ne\nf\ng\nh\ni\nj\nk\nl\n";
  const std::vector<Case> cases = {
      {"think block shown before the output", R"(<think>plan</think>{"state":"success","output":"42"})",
       {.think = true}, "[thinking] plan\n42\n", std::nullopt},
      {"blank thinking key", R"({"state":"success","output":"ok","thinking":"   "})", {.think = true},
       "[thinking] No thinking chain returned by provider.\nok\n", std::nullopt},
      {"thinking key printed untrimmed", R"({"state":"success","output":"ok","thinking":" deep "})",
       {.think = true}, "[thinking]  deep \nok\n", std::nullopt},
      {"no thinking anywhere", "just text", {.think = true},
       "[thinking] No thinking chain returned by provider.\njust text\n", std::nullopt},
      {"plain text with one think block", "<think>idea</think>\nThe answer", {.think = true},
       "[thinking] idea\nThe answer\n", std::nullopt},
      {"thinking hidden without --think", "<think>idea</think>The answer", {}, "The answer\n", std::nullopt},
      {"success prints trimmed output", R"({"state":"success","output":"  42 \n","description":"d"})", {}, "42\n",
       std::nullopt},
      {"success falls back to the description", R"({"state":"success","output":"","description":"Nothing to do"})",
       {}, "Nothing to do\n", std::nullopt},
      {"success with nothing to print", R"({"state":"success","output":"","description":" "})", {}, "",
       std::nullopt},
      {"fail prints the output", R"({"state":"fail","output":"partial"})", {}, "partial\n", kFailure},
      {"fail prefers the description", R"({"state":"fail","output":"partial","description":"why"})", {}, "why\n",
       kFailure},
      {"fail with nothing to print", R"({"state":"fail"})", {}, "Request failed.\n", kFailure},
      {"proceeding when nobody can be asked", R"({"state":"proceeding","description":" Which file? "})", {},
       "Which file?\n", kPromptingDisabled},
      {"proceeding without a description", R"({"state":"proceeding","arguments":"Pick"})", {},
       "Additional input is required but prompting is disabled.\n", kPromptingDisabled},
      {"plain text failing state line", "Status: Fail\nCould not finish", {}, "Could not finish\n", kFailure},
      {"plain text proceeding state line when nobody can be asked", "state: proceeding\nNeed more", {},
       "Need more\n", kPromptingDisabled},
      {"plain text long proceeding spelling when nobody can be asked",
       "Status: failed_but_need_further_steps\nNeed more", {}, "Need more\n", kPromptingDisabled},
      {"state line on the 13th line neither hidden nor deciding", twelve_lines + "Status: Fail",
       {}, twelve_lines + "Status: Fail\n", std::nullopt},
      {"success state line decides before the phrases", "status: success_with_warnings\nUnable to access x", {},
       "Unable to access x\n", std::nullopt},
      {"only a state line is printed as it is", "status: success", {}, "status: success\n", std::nullopt},
      {"retrieval failure phrase", "Sorry. Unable to ACCESS the page.", {}, "Sorry. Unable to ACCESS the page.\n",
       kFailure},
      {"phrase inside a think block does not count", "<think>i could not retrieve</think>Here it is", {},
       "Here it is\n", std::nullopt},
      {"no phrase", "I could retrieve it", {}, "I could retrieve it\n", std::nullopt},
      {"unknown json state is plain text", R"({"state":"success_with_warnings","output":"x"})", {},
       R"({"state":"success_with_warnings","output":"x"})"
       "\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::optional<FollowUpRequest>> outcome;
    // outcome is set inside the lambda so its printing is captured.
    const std::string printed = capture_stdout([&] { outcome = handle_final_reply(c.reply, c.options); });
    EXPECT_EQ(printed, c.printed);
    if (c.error) {
      ASSERT_FALSE(outcome);
      EXPECT_EQ(outcome.error().message, *c.error);
      EXPECT_TRUE(outcome.error().causes.empty());
    } else {
      ASSERT_TRUE(outcome) << outcome.error().message;
      // A done run holds an empty optional: no follow-up request.
      EXPECT_FALSE(*outcome);
    }
  }
}

// The prompt is the first non-blank string among prompt, question and message, or a non-blank
// string argument. Failing that, it is the description untrimmed, or a fixed text when that is
// blank. An empty options list falls back to choices; a non-empty one is used with non-string
// entries dropped and strings kept untrimmed.
TEST(BuildFollowUpRequest, PromptAndOptionsFromArguments) {
  struct RequestCase {
    std::string reply;
    std::string prompt;
    std::vector<std::string> options;
  };
  const std::string head = R"({"state":"proceeding","description":"Which file?")";
  const std::vector<RequestCase> cases = {
      {head + "}", "Which file?", {}},
      {R"({"state":"proceeding","description":"  "})", "Additional input is required to continue.", {}},
      {R"({"state":"proceeding","description":" Spaced? "})", " Spaced? ", {}},
      {head + R"(,"arguments":{"question":"Pick one","choices":["a.txt","b.txt"]}})", "Pick one", {"a.txt", "b.txt"}},
      {head + R"(,"arguments":"Type a name"})", "Type a name", {}},
      {head + R"(,"arguments":"   "})", "Which file?", {}},
      {head + R"(,"arguments":{"prompt":" ","question":5,"message":"M"}})", "M", {}},
      {head + R"(,"arguments":{"message":"M","question":"Q","prompt":"P"}})", "P", {}},
      {head + R"(,"arguments":{"options":[1,2]}})", "Which file?", {}},
      {head + R"(,"arguments":{"options":[],"choices":["x"]}})", "Which file?", {"x"}},
      {head + R"(,"arguments":{"options":["a",1," b "],"choices":["c"]}})", "Which file?", {"a", " b "}},
      {head + R"(,"arguments":{"options":"a,b"}})", "Which file?", {}},
      {head + R"(,"arguments":null})", "Which file?", {}},
      {head + R"(,"arguments":["Pick"]})", "Which file?", {}},
      {head + R"(,"arguments":7})", "Which file?", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    const auto reply = agent::parse_agent_reply(c.reply);
    ASSERT_TRUE(reply);
    const FollowUpRequest request = build_follow_up_request(*reply);
    EXPECT_EQ(request.prompt, c.prompt);
    EXPECT_EQ(request.options, c.options);
    EXPECT_EQ(request.description, reply->description);
  }
}

TEST_F(FinalReply, FollowUpCannotBeAskedWhenSilentOrNotInteractive) {
  // Fields are prompt, options and description.
  const FollowUpRequest request{"Pick", {"a", "b"}, ""};
  // Both settings fail the same way here because the fixture sets CI.
  for (const bool silent : {true, false}) {
    const auto answer = ask_follow_up(request, silent);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, kPromptingDisabled);
  }
}

TEST(PrintThinking, Format) {
  // The text follows the prefix untrimmed, so its leading spaces survive.
  EXPECT_EQ(capture_stdout([] { print_thinking("  step one"); }), "[thinking]   step one\n");
}

}  // namespace
}  // namespace zorv::cli
