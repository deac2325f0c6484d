#pragma once

// What the task-file tests share: a temp home whose profile sends single requests (no tools)
// to a local chat-completions service, and ways to run zorv there with or without a terminal.

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_chat_service.h"
#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {

inline constexpr std::string_view kReviewTask = "---\n"
                                                "model: file-model\n"
                                                "temperature: 0.7\n"
                                                "args:\n"
                                                "  - filename\n"
                                                "  - language?\n"
                                                "---\n"
                                                "\n"
                                                "# Review code\n"
                                                "Review {{filename}} written in {{language}}.\n"
                                                "\n"
                                                "## summary\n"
                                                "---\n"
                                                "model: summary-model\n"
                                                "---\n"
                                                "Summarise the findings in three bullet points.\n"
                                                "\n"
                                                "## fix\n"
                                                "Fix what you found.\n";

class TaskFileTest : public ::testing::Test {
protected:
  TaskFileTest() {
    home_.write(".config/zorv/config.toml",
                fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\nprovider = "
                            "\"openai-compatible\"\nproviders = [\"openai-compatible\"]\ndefault_model = "
                            "\"test-model\"\nprovider_base_url = \"{}\"\ntool_mode = \"deny\"\n",
                            service_.base_url()));
  }

  // Writes a task file into the working directory of the runs.
  void write_task(const std::string& name, std::string_view content) const { home_.write(name, std::string(content)); }

  std::map<std::string, std::string> environment() const {
    auto env = home_.environment();
    env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test";
    return env;
  }

  // Runs zorv as a pipeline step would: no terminal, CI set unless `env` says otherwise.
  ProcessResult run(std::vector<std::string> args, std::map<std::string, std::string> env = {{"CI", "1"}},
                    std::optional<std::string> stdin_text = std::nullopt) const {
    RunSpec invocation;
    invocation.args = std::move(args);
    invocation.env = std::move(env);
    invocation.env.emplace("ZORV_OPENAI_COMPAT_API_KEY", "sk-test");
    invocation.stdin_text = std::move(stdin_text);
    return home_.run(invocation);
  }

  // Starts zorv on a pseudo-terminal, as a user at a console would.
  std::unique_ptr<PtySession> terminal(const std::vector<std::string>& args) const {
    return std::make_unique<PtySession>(zorv_binary(), args, environment(), home_.home().string());
  }

  FakeChatService service_;
  ZorvHome home_;
};

// The start of the reply contract appended to every prompt.
inline constexpr std::string_view kContractStart = "\n\n[Output contract]\n";

} // namespace zorv::test
