// Test-only program: shows one terminal prompt chosen by its arguments and prints the answer,
// so that the pseudo-terminal tests can drive the prompts as a user would. Not part of zorv.
//
//   prompt_driver [--stdout-to FILE] KIND ARGS...
//     select TITLE INITIAL ITEM...   confirm QUESTION yes|no   text LABEL INITIAL
//     secret LABEL                   follow-up REPLY          confirm-twice QUESTION
//     ask-tool ARGUMENTS_JSON        (the ask tool's call with these arguments)
//
// The prompt runs in a child process whose id the parent prints first (so that a test can signal
// it); the parent waits for it and then reports its exit status and whether the terminal settings are the ones from before the prompt, which also covers a
// prompt that ended the process (Ctrl+C, SIGTERM).

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/final_reply.h"
#include "terminal/prompt.h"
#include "tools/builtin.h"

namespace {

using namespace zorv;

int report_error(const Error& error) {
  std::string line = "error: " + error.message;
  for (const auto& cause : error.causes) line += " | " + cause;
  std::printf("%s\n", line.c_str());
  return 1;
}

void print_text_result(const std::optional<std::string>& text) {
  if (text) std::printf("result: [%s]\n", text->c_str());
  else std::printf("result: cancelled\n");
}

int run_prompt(const std::vector<std::string>& args) {
  if (args.empty()) return 2;
  const std::string& kind = args[0];
  if (kind == "select" && args.size() >= 3) {
    const std::vector<std::string> items(args.begin() + 3, args.end());
    auto chosen = terminal::select_item(args[1], items, std::stoul(args[2]));
    if (!chosen) return report_error(chosen.error());
    if (*chosen) std::printf("result: %zu\n", **chosen);
    else std::printf("result: cancelled\n");
    return 0;
  }
  if (kind == "confirm" && args.size() == 3) {
    auto answer = terminal::confirm(args[1], args[2] == "yes");
    if (!answer) return report_error(answer.error());
    std::printf("result: %s\n", !*answer ? "cancelled" : **answer ? "yes" : "no");
    return 0;
  }
  if (kind == "confirm-twice" && args.size() == 2) {
    for (int round = 0; round < 2; ++round) {
      auto answer = terminal::confirm(args[1], true);
      if (!answer) return report_error(answer.error());
      std::printf("result: %s\n", !*answer ? "cancelled" : **answer ? "yes" : "no");
      std::fflush(stdout);
    }
    return 0;
  }
  if (kind == "text" && args.size() == 3) {
    auto text = terminal::input_text(args[1], args[2]);
    if (!text) return report_error(text.error());
    print_text_result(*text);
    return 0;
  }
  if (kind == "secret" && args.size() == 2) {
    auto secret = terminal::input_secret(args[1]);
    if (!secret) return report_error(secret.error());
    print_text_result(*secret);
    return 0;
  }
  if (kind == "ask-tool" && args.size() == 2) {
    const auto arguments = nlohmann::json::parse(args[1], nullptr, false);
    auto result = tools::make_ask_tool()->execute(arguments);
    if (!result) return report_error(result.error());
    std::printf("result: [%s]\n", result->c_str());
    return 0;
  }
  if (kind == "follow-up" && args.size() == 2) {
    auto outcome = cli::handle_final_reply(args[1], {});
    if (!outcome) return report_error(outcome.error());
    if (!*outcome) {
      std::printf("done\n");
      return 0;
    }
    auto answer = cli::ask_follow_up(**outcome, false);
    if (!answer) return report_error(answer.error());
    std::printf("answer: [%s]\n", answer->c_str());
    return 0;
  }
  return 2;
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME];
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::string> stdout_file;
  while (args.size() >= 2 && args[0].starts_with("--")) {
    if (args[0] == "--stdout-to") stdout_file = args[1];
    else return 2;
    args.erase(args.begin(), args.begin() + 2);
  }

  termios before{};
  const bool have_terminal = ::tcgetattr(STDIN_FILENO, &before) == 0;
  std::fflush(stdout);
  // The child draws only after the parent's "child:" line is out, so the two never interleave.
  int started[2];
  if (::pipe(started) != 0) return 3;
  const pid_t child = ::fork();
  if (child < 0) return 3;
  if (child == 0) {
    ::close(started[1]);
    char byte = 0;
    while (::read(started[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(started[0]);
    if (stdout_file) {
      const int fd = ::open(stdout_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(4);
      ::close(fd);
    }
    const int status = run_prompt(args);
    std::fflush(stdout);
    ::_exit(status);
  }

  ::close(started[0]);
  std::printf("child: %d\n", static_cast<int>(child));
  std::fflush(stdout);
  ::close(started[1]);
  int wstatus = 0;
  while (::waitpid(child, &wstatus, 0) < 0) {
    if (errno != EINTR) return 3;
  }
  const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  std::printf("exit: %d\n", status);
  termios after{};
  if (have_terminal && ::tcgetattr(STDIN_FILENO, &after) == 0) {
    std::printf("terminal restored: %s\n", same_settings(before, after) ? "yes" : "no");
  }
  return status;
}
