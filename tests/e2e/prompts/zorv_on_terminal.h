#pragma once

// zorv on a pseudo-terminal in a temporary home whose profile talks to a scripted model, with
// a task file that takes one argument (review.md) and one that takes none (greet.md).

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "e2e/agent/scripted_model.h"
#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {

class ZorvOnTerminal {
public:
  // Starts `zorv args...`; with `stderr_to` set, through `sh -c` with standard error sent there.
  ZorvOnTerminal(const std::vector<ScriptedStep>& model, const std::vector<std::string>& args,
                 const std::string& stderr_to = "")
      : work_(home_.home() / "work") {
    model_.script(model);
    std::filesystem::create_directories(work_);
    home_.write("work/review.md", "---\nargs:\n  - filename\n---\n# Review\nReview {{filename}}.\n");
    home_.write("work/greet.md", "# Greet\nSay hello.\n");
    home_.write(".config/zorv/config.toml",
                fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\n"
                            "provider = \"openai-compatible\"\nproviders = [\"openai-compatible\"]\n"
                            "default_model = \"m\"\nprovider_base_url = \"{}/v1\"\ntool_mode = \"ask\"\n",
                            model_.base_url()));
    auto env = home_.environment();
    env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test";
    if (stderr_to.empty()) {
      session_ = std::make_unique<PtySession>(zorv_binary(), args, env, work_.string());
      return;
    }
    std::string command = "exec \"$0\"";
    for (std::size_t i = 0; i < args.size(); ++i)
      command += " \"$" + std::to_string(i + 1) + "\"";
    command += " 2>'" + (work_ / stderr_to).string() + "'";
    std::vector<std::string> sh_args{"-c", command, zorv_binary()};
    sh_args.insert(sh_args.end(), args.begin(), args.end());
    session_ = std::make_unique<PtySession>("/bin/sh", sh_args, env, work_.string());
  }

  PtySession& session() { return *session_; }
  const std::filesystem::path& work() const { return work_; }
  const ScriptedModel& model() const { return model_; }

private:
  ScriptedModel model_;
  ZorvHome home_;
  std::filesystem::path work_;
  std::unique_ptr<PtySession> session_;
};

} // namespace zorv::test
