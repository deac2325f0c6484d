// `zorv ... 2>log` at a terminal: the questions are asked on the controlling terminal, while
// what zorv reports on standard error still goes to the log.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "e2e/agent/scripted_model.h"
#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;

struct Case {
  const char* name;
  std::vector<std::string> args;
  std::vector<ScriptedStep> model;
  // Texts to wait for and the keys that answer them.
  std::vector<std::pair<std::string, std::string>> steps;
  std::string expected_output;
};

TEST(ControllingTerminal, QuestionsAreAnsweredWhenStandardErrorGoesToALog) {
  const std::string done = R"({"state":"success","output":"all done"})";
  const std::vector<Case> cases = {
      {"tool approval",
       {"run it"},
       {call("c1", "shell", {{"command", "echo from-the-tool > out.txt"}}), say(done)},
       {{"AI wants to execute", ""}, {"Allow?", "\r"}},
       "all done"},
      {"plan list, argument and confirmation",
       {"plan", "review.md"},
       {say(done)},
       {{"(cancel)", "\r"}, {"Enter value for 'filename': ", "a.txt\r"}, {"Execute this task? [Y/n]", "\r"}},
       "all done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModel model;
    model.script(c.model);
    ZorvHome home;
    const fs::path work = home.home() / "work";
    fs::create_directories(work);
    home.write("work/review.md", "---\nargs:\n  - filename\n---\n# Review\nReview {{filename}}.\n");
    home.write(".config/zorv/config.toml",
               fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\n"
                           "provider = \"openai-compatible\"\nproviders = [\"openai-compatible\"]\n"
                           "default_model = \"m\"\nprovider_base_url = \"{}/v1\"\ntool_mode = \"ask\"\n",
                           model.base_url()));
    auto env = home.environment();
    env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test";
    const fs::path log = work / "stderr.log";
    std::string command = "exec \"$0\"";
    for (std::size_t i = 0; i < c.args.size(); ++i)
      command += " \"$" + std::to_string(i + 1) + "\"";
    command += " 2>'" + log.string() + "'";
    std::vector<std::string> sh_args{"-c", command, zorv_binary()};
    sh_args.insert(sh_args.end(), c.args.begin(), c.args.end());
    PtySession session("/bin/sh", sh_args, env, work.string());

    for (const auto& [text, keys] : c.steps) {
      ASSERT_TRUE(session.expect(text)) << session.text() << "\nlog:\n" << read_file(log);
      session.send(keys);
    }
    EXPECT_EQ(session.wait_exit(), 0) << session.text() << "\nlog:\n" << read_file(log);
    EXPECT_NE(session.text().find(c.expected_output), std::string::npos) << session.text();
    EXPECT_EQ(read_file(log).find("terminal error"), std::string::npos) << read_file(log);
    // The question is on the terminal, not in the log.
    EXPECT_EQ(read_file(log).find("Allow?"), std::string::npos) << read_file(log);
    EXPECT_EQ(read_file(log).find("AI wants to execute"), std::string::npos) << read_file(log);
    EXPECT_TRUE(same_settings(session.current_settings(), session.initial_settings()));
  }
}

} // namespace
} // namespace zorv::test
