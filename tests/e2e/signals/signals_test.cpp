// Ctrl+C and SIGTERM reach zorv on a real terminal at every prompt, during a provider request,
// during a shell command and during a tool's HTTP request: zorv ends with 130 or 143, the
// terminal's settings are those from before the start, a hidden cursor is shown again, the
// processing indicator is erased and no process a command started is left running.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "e2e/agent/scripted_model.h"
#include "support/http_server.h"
#include "support/process_watch.h"
#include "support/pty_session.h"
#include "support/temp_home.h"

namespace zorv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// How zorv knows it is at the moment a signal should come.
enum class Ready {
  // `ready` is on the screen.
  OnScreen,
  // The file `ready` exists in the work directory.
  FileExists,
  // The slow server has received a request.
  SlowServerHit,
};

// Where zorv is when the signal comes, and how it gets there.
struct Moment {
  std::string name = {};
  std::vector<std::string> args = {};
  // The scripted model's answers.
  std::vector<ScriptedStep> model = {};
  // The tool mode of the configured profile; no configuration at all when empty.
  std::string tool_mode = "ask";
  // Texts to wait for and the keys that answer them, before the moment.
  std::vector<std::pair<std::string, std::string>> steps = {};
  Ready ready = Ready::OnScreen;
  std::string ready_text = {};
  // The model is the slow server, which never answers.
  bool slow_model = false;
};

struct Signal {
  const char* name;
  int exit_status;
  std::function<void(PtySession&)> send;
};

const Signal kSignals[] = {
    {"Ctrl+C", 130, [](PtySession& session) { session.send(keys::kCtrlC); }},
    {"SIGTERM", 143, [](PtySession& session) { ::kill(session.pid(), SIGTERM); }},
};

constexpr std::string_view kTaskWithArgument = "---\nargs:\n  - filename\n---\n# Review\nReview {{filename}}.\n";
constexpr std::string_view kTaskWithoutArguments = "# Greet\nSay hello.\n";
// Stands for the slow server's address in a tool call's "url".
constexpr std::string_view kSlowServer = "{slow}";
constexpr std::string_view kLeftBehind = "echo $$ > sh.pid; sleep 300 & echo $! > bg.pid; wait";

// The process id a command wrote to `file`, once it is there.
std::optional<pid_t> pid_in(const fs::path& file) {
  const std::string text = read_file(file);
  if (text.empty()) return std::nullopt;
  return static_cast<pid_t>(std::stol(text));
}

std::string enter(std::string_view text) { return std::string(text) + "\r"; }

// A server that holds every request until it goes away: a model that never answers, a page that
// never comes.
class SlowServer {
 public:
  SlowServer() {
    const auto hold = [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      hit_ = true;
      released_.wait_for(lock, std::chrono::seconds(60), [this] { return release_; });
      res.set_content("{}", "application/json");
    };
    server_.server().Post(".*", hold);
    server_.server().Get(".*", hold);
    server_.start();
  }
  ~SlowServer() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    released_.notify_all();
  }
  std::string base_url() const { return server_.base_url(); }
  bool hit() {
    std::lock_guard lock(mutex_);
    return hit_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool hit_ = false;
  bool release_ = false;
  TestHttpServer server_;
};

// One run of zorv on a terminal, from a fresh home, up to the signal and after it.
class Scenario {
 public:
  explicit Scenario(const Moment& moment) : moment_(moment), work_(home_.home() / "work") {
    fs::create_directories(work_);
    home_.write("work/review.md", std::string(kTaskWithArgument));
    home_.write("work/greet.md", std::string(kTaskWithoutArguments));
    if (!moment.tool_mode.empty()) {
      const std::string base = moment.slow_model ? slow_.base_url() : model_.base_url();
      home_.write(".config/zorv/config.toml",
                  fmt::format("default_profile = \"default\"\nactive_profile = \"default\"\n"
                              "provider = \"openai-compatible\"\nproviders = [\"openai-compatible\"]\n"
                              "default_model = \"m\"\nprovider_base_url = \"{}/v1\"\ntool_mode = \"{}\"\n",
                              base, moment.tool_mode));
    }
    std::vector<ScriptedStep> steps = moment.model;
    for (auto& step : steps) {
      for (auto& c : step.calls) {
        if (c.arguments.contains("url")) {
          const std::string url = c.arguments["url"];
          if (url.starts_with(kSlowServer)) c.arguments["url"] = slow_.base_url() + url.substr(kSlowServer.size());
        }
      }
    }
    model_.script(steps);
    auto env = home_.environment();
    if (!moment.tool_mode.empty()) env["ZORV_OPENAI_COMPAT_API_KEY"] = "sk-test";
    session_ = std::make_unique<PtySession>(zorv_binary(), moment.args, env, work_.string());
  }

  PtySession& session() { return *session_; }
  const fs::path& work() const { return work_; }
  const ScriptedModel& model() const { return model_; }

  // Answers the steps and waits for the moment; false when zorv never got there.
  bool reach_the_moment() {
    for (const auto& [text, keys] : moment_.steps) {
      if (!session_->expect(text)) return false;
      session_->send(keys);
    }
    if (moment_.ready == Ready::OnScreen) return session_->expect(moment_.ready_text);
    // Generous: a loaded CI machine runs the whole suite beside this.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (moment_.ready == Ready::FileExists && !read_file(work_ / moment_.ready_text).empty()) return true;
      if (moment_.ready == Ready::SlowServerHit && slow_.hit()) return true;
      session_->drain(std::chrono::milliseconds(20));
    }
    return false;
  }

 private:
  const Moment& moment_;
  ScriptedModel model_;
  SlowServer slow_;
  ZorvHome home_;
  fs::path work_;
  std::unique_ptr<PtySession> session_;
};

std::vector<Moment> moments() {
  const std::string ok = R"({"state":"success","output":"done"})";
  return {
      {.name = "tool approval",
       .args = {"run it"},
       .model = {call("c1", "shell", {{"command", "echo hi"}}), say(ok)},
       .ready_text = "Allow?"},
      // The ask tool is offered in plan runs only.
      {.name = "ask tool list",
       .args = {"plan", "greet.md"},
       .model = {call("c1", "ask", {{"question", "Which side?"}, {"options", {"left", "right"}}}), say(ok)},
       .steps = {{"(cancel)", "\r"}, {"Execute this task?", "\r"}},
       .ready_text = "right"},
      {.name = "plan task list", .args = {"plan", "review.md"}, .ready_text = "(cancel)"},
      {.name = "plan argument",
       .args = {"plan", "review.md"},
       .steps = {{"(cancel)", "\r"}},
       .ready_text = "Enter value for 'filename': "},
      {.name = "plan confirmation",
       .args = {"plan", "greet.md"},
       .steps = {{"(cancel)", "\r"}},
       .ready_text = "Execute this task?"},
      {.name = "create text input", .args = {"create", "new.md"}, .ready_text = "Task name (H1 heading): "},
      {.name = "create yes/no",
       .args = {"create", "new.md"},
       .steps = {{"Task name (H1 heading): ", enter("T")},
                 {"Task description / prompt: ", enter("D")},
                 {"Model (leave empty for default): ", "\r"},
                 {"Variables (comma-separated, e.g. filename,language): ", "\r"}},
       .ready_text = "Add a sub-task? [y/N]"},
      {.name = "setup provider list",
       .args = {"start"},
       .tool_mode = "",
       .ready_text = "openai-compatible [not configured]"},
      {.name = "setup hidden key input",
       .args = {"start"},
       .tool_mode = "",
       .steps = {{"openai-compatible [not configured]", "\x1b[B\r"},
                 {"Base URL (press Enter to accept default): ", "\r"}},
       .ready_text = "API key (required for setup): "},
      {.name = "configuration menu", .args = {"config"}, .ready_text = "Exit config"},
      {.name = "configuration: yes/no",
       .args = {"config"},
       .steps = {{"Exit config", "\x1b[B\x1b[B\r"}, {"deny", "\r"}},
       .ready_text = "Disable tool calling by default? [y/N] "},
      {.name = "provider request", .args = {"hello"}, .ready_text = "[zorv] processing", .slow_model = true},
      {.name = "shell command",
       .args = {"wait"},
       .model = {call("c1", "shell", {{"command", kLeftBehind}}), say(ok)},
       .tool_mode = "allow",
       .ready = Ready::FileExists,
       .ready_text = "bg.pid"},
      // A process that left the command's session is out of the group's reach; it must still go.
      {.name = "shell command with a process in a session of its own",
       .args = {"wait"},
       .model = {call("c1", "shell",
                      {{"command", "echo $$ > sh.pid; setsid sh -c 'echo $$ > bg.pid; exec sleep 1000' & wait"}}),
                 say(ok)},
       .tool_mode = "allow",
       .ready = Ready::FileExists,
       .ready_text = "bg.pid"},
      {.name = "tool HTTP request",
       .args = {"fetch"},
       .model = {call("c1", "http_get", {{"url", std::string(kSlowServer) + "/page"}}), say(ok)},
       .tool_mode = "allow",
       .ready = Ready::SlowServerHit},
  };
}

class Signals : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { adopt_orphans(); }
  // Also after a failed assertion: the commands started here sleep for minutes.
  void TearDown() override { kill_and_reap_children(); }
};

// True when every cursor the program hid was shown again.
bool cursor_shown(const std::string& raw) {
  const auto hidden = raw.rfind("\x1b[?25l");
  return hidden == std::string::npos || raw.find("\x1b[?25h", hidden) != std::string::npos;
}

TEST_F(Signals, EndTheRunAndRestoreTheTerminalWhereverTheyCome) {
  for (const Moment& moment : moments()) {
    for (const Signal& signal : kSignals) {
      SCOPED_TRACE(moment.name + ", " + signal.name);
      Scenario scenario(moment);
      PtySession& session = scenario.session();
      ASSERT_TRUE(scenario.reach_the_moment())
          << "output: " << session.raw_output() << "\nsh.pid: " << read_file(scenario.work() / "sh.pid")
          << "\nbg.pid: " << read_file(scenario.work() / "bg.pid");
      signal.send(session);
      EXPECT_EQ(session.wait_exit(), signal.exit_status) << session.text();

      EXPECT_TRUE(same_settings(session.current_settings(), session.initial_settings()));
      EXPECT_TRUE(cursor_shown(session.raw_output()));
      // The indicator's last frame was blanked out.
      const std::string& raw = session.raw_output();
      if (const auto frame = raw.rfind("[zorv] processing"); frame != std::string::npos) {
        EXPECT_NE(raw.find("\r" + std::string(19, ' ') + "\r", frame), std::string::npos) << raw.substr(frame);
      }
      // Nothing zorv started outlives it (orphans become children of this test), in particular
      // not the command's shell and its background child.
      EXPECT_TRUE(children_still_running().empty());
      for (const char* file : {"sh.pid", "bg.pid"}) {
        if (const auto pid = pid_in(scenario.work() / file)) {
          EXPECT_FALSE(process_running(*pid)) << file;
        }
      }
      kill_and_reap_children();
    }
  }
}

// What the terminal showed of a run that `signal` ended at `moment`, and whether the terminal's
// settings came back.
struct Interrupted {
  std::string text;
  bool settings_restored;
};

Interrupted interrupt_at(const Moment& moment, const Signal& signal) {
  Scenario scenario(moment);
  PtySession& session = scenario.session();
  EXPECT_TRUE(scenario.reach_the_moment()) << session.raw_output();
  signal.send(session);
  EXPECT_EQ(session.wait_exit(), signal.exit_status) << session.text();
  return {session.text(), same_settings(session.current_settings(), session.initial_settings())};
}

// --bill promises the summary on every ending, an interrupt included, and exactly once.
TEST_F(Signals, TheBillingSummaryComesOnceWhenARunIsInterrupted) {
  const std::vector<std::string> wanted = {"tool approval", "plan task list", "plan argument", "plan confirmation",
                                           "provider request", "shell command"};
  for (Moment moment : moments()) {
    if (std::find(wanted.begin(), wanted.end(), moment.name) == wanted.end()) continue;
    moment.args.insert(moment.args.begin(), "--bill");
    for (const Signal& signal : kSignals) {
      SCOPED_TRACE(moment.name + ", " + signal.name);
      const auto [text, settings_restored] = interrupt_at(moment, signal);
      const auto first = text.find("=== Billing Summary ===");
      ASSERT_NE(first, std::string::npos) << text;
      EXPECT_EQ(text.find("=== Billing Summary ===", first + 1), std::string::npos) << text;
      // The counts are those of the run so far: a tool call waits on the model's first answer.
      const std::string calls = moment.name == "tool approval" || moment.name == "shell command" ? "1" : "0";
      EXPECT_NE(text.find("API calls: " + calls + "\n", first), std::string::npos) << text;
      EXPECT_NE(text.find("Output tokens: ", first), std::string::npos) << text;
      EXPECT_TRUE(settings_restored);
      kill_and_reap_children();
    }
  }
}

// With --output-format json, a run that a signal ends still leaves its final object, once.
TEST_F(Signals, AnInterruptedRunStillWritesItsFinalObject) {
  for (Moment moment : moments()) {
    if (moment.name != "provider request" && moment.name != "shell command") continue;
    moment.args.insert(moment.args.begin(), {"--output-format", "json"});
    for (const Signal& signal : kSignals) {
      SCOPED_TRACE(moment.name + ", " + signal.name);
      const std::string text = interrupt_at(moment, signal).text;
      const auto start = text.find("{\"causes\"");
      ASSERT_NE(start, std::string::npos) << text;
      EXPECT_EQ(text.find("{\"causes\"", start + 1), std::string::npos) << text;
      std::string line = text.substr(start, text.find('\n', start) - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const json result = json::parse(line, nullptr, false);
      ASSERT_TRUE(result.is_object()) << line;
      EXPECT_EQ(result["type"], "result");
      EXPECT_EQ(result["version"], 1);
      EXPECT_EQ(result["status"], signal.exit_status);
      EXPECT_EQ(result["error"], signal.exit_status == 130 ? "Interrupted by SIGINT" : "Terminated by SIGTERM");
      EXPECT_EQ(result["usage"]["api_calls"], moment.name == "shell command" ? 1 : 0);
      kill_and_reap_children();
    }
  }
}

// A command has no controlling terminal: reading the terminal fails at once instead of stopping
// the command until its time limit.
TEST_F(Signals, ACommandThatReadsTheTerminalFailsAtOnce) {
  const Moment moment{.name = "terminal read",
                      .args = {"read"},
                      .model = {call("c1", "shell", {{"command", "read answer </dev/tty; echo status $?"}}),
                                say(R"({"state":"success","output":"done"})")},
                      .tool_mode = "allow"};
  Scenario scenario(moment);
  // Far below the shell tool's 300 s limit, and far above what a loaded machine needs.
  EXPECT_EQ(scenario.session().wait_exit(std::chrono::seconds(60)), 0) << scenario.session().text();
  ASSERT_EQ(scenario.model().requests().size(), 2u);
  const json messages = scenario.model().request(1)["messages"];
  EXPECT_EQ(messages.back()["content"].get<std::string>(),
            "status 2\n\n[stderr] sh: 1: cannot open /dev/tty: No such device or address\n");
  EXPECT_TRUE(children_still_running().empty());
  kill_and_reap_children();
}

}  // namespace
}  // namespace zorv::test
