// A small MCP server over standard input and output whose faults are chosen on its command
// line, for tests of zorv's MCP client. It is not installed.
//
//   mcp_fault_server [--mode MODE] [--marker FILE]
//
// Modes: normal, no-init (never answers initialize), exit (exits with status 3 at once),
// bad-version / old-version (answers initialize with an unknown / an older revision),
// crash-on-call (exits with status 7 on a tool call), garbage (surrounds each answer with lines
// that are not answers), out-of-order (sends stale and unasked-for messages before each
// answer), huge (answers the first tool call with a 100 MB text), hang (never answers the
// first tool call), deaf (stops reading its input after the tool list), leave-child (starts a
// process that leaves its session and would outlive the server), paged (lists one tool a page).
// The marker file gets one line per event: "started", "initialized", "call NAME ID",
// "cancelled ID", "pong ID", "child PID".

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using nlohmann::json;

std::string g_mode = "normal";
std::string g_marker;
int g_calls = 0;

void mark(const std::string& line) {
  if (g_marker.empty()) return;
  std::ofstream out(g_marker, std::ios::app);
  out << line << "\n";
}

void write_raw(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) std::exit(1);
    done += static_cast<std::size_t>(n);
  }
}

void send(const json& message) { write_raw(message.dump() + "\n"); }

void answer(const json& id, const json& result) { send({{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}); }

json text_result(const std::string& text, bool is_error = false) {
  json result = {{"content", json::array({{{"type", "text"}, {"text", text}}})}};
  if (is_error) result["isError"] = true;
  return result;
}

json tool(const std::string& name, const std::string& description, json properties = json::object()) {
  return {{"name", name},
          {"description", description},
          {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}}}};
}

json tool_list() {
  return json::array({
      tool("echo", "Echoes back the input\nSecond line", {{"text", {{"type", "string"}}}}),
      tool("add", "Adds two numbers", {{"a", {{"type", "number"}}}, {"b", {{"type", "number"}}}}),
      tool("a.b", "A name that needs sanitising"),
      tool("picture", "Returns an image and structured content"),
      tool("fails", "Always reports a failed call"),
      tool("env", "Returns an environment variable", {{"name", {{"type", "string"}}}}),
  });
}

// 100 MB of text in one answer, written in pieces so that the server never holds it.
void answer_huge(const json& id) {
  write_raw("{\"jsonrpc\":\"2.0\",\"id\":" + id.dump() + ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"");
  const std::string piece(1 << 20, 'x');
  for (int i = 0; i < 100; ++i) write_raw(piece);
  write_raw("\"}]}}\n");
}

// A process in a session of its own whose parent exits at once: it would outlive the server.
void leave_child() {
  const pid_t first = ::fork();
  if (first == 0) {
    ::setsid();
    const pid_t second = ::fork();
    if (second == 0) {
      mark("child " + std::to_string(::getpid()));
      ::close(STDIN_FILENO);
      ::close(STDOUT_FILENO);
      ::execlp("sleep", "sleep", "1000", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::waitpid(first, nullptr, 0);
}

json call_tool(const json& params) {
  const std::string name = params.value("name", "");
  const json arguments = params.value("arguments", json::object());
  if (name == "echo") return text_result(arguments.value("text", ""));
  if (name == "add") return text_result(std::to_string(arguments.value("a", 0) + arguments.value("b", 0)));
  if (name == "a.b") return text_result("dotted");
  if (name == "picture") {
    return {{"content", json::array({{{"type", "image"}, {"mimeType", "image/png"}, {"data", "iVBORw0KGgo="}}})},
            {"structuredContent", {{"width", 1}, {"height", 1}}}};
  }
  if (name == "fails") return text_result("the tool failed on purpose", true);
  if (name == "env") {
    const char* value = std::getenv(arguments.value("name", "").c_str());
    return text_result(value != nullptr ? value : "(unset)");
  }
  return json::object();
}

void on_request(const json& message) {
  const std::string method = message["method"];
  const json& id = message["id"];
  if (method == "initialize") {
    if (g_mode == "no-init") return;
    std::string revision = "2025-11-25";
    if (g_mode == "bad-version") revision = "1999-01-01";
    if (g_mode == "old-version") revision = "2024-11-05";
    answer(id, {{"protocolVersion", revision},
                {"capabilities", {{"tools", json::object()}}},
                {"serverInfo", {{"name", "fault-server"}, {"version", "1.0"}}}});
    return;
  }
  if (method == "tools/list") {
    const json tools = tool_list();
    if (g_mode != "paged") {
      answer(id, {{"tools", tools}});
      return;
    }
    const std::size_t page = message.contains("params") && message["params"].contains("cursor")
                                 ? std::stoul(message["params"]["cursor"].get<std::string>())
                                 : 0;
    json result = {{"tools", json::array({tools[page]})}};
    if (page + 1 < tools.size()) result["nextCursor"] = std::to_string(page + 1);
    answer(id, result);
    return;
  }
  if (method == "tools/call") {
    const bool first = g_calls++ == 0;
    mark("call " + message["params"].value("name", "") + " " + id.dump());
    if (g_mode == "crash-on-call") std::exit(7);
    if (g_mode == "hang" && first) return;
    if (g_mode == "huge" && first) {
      answer_huge(id);
      return;
    }
    if (g_mode == "garbage") {
      write_raw("this is not JSON\n");
      write_raw(std::string(100000, '[') + "\n");
      write_raw("\n{\"jsonrpc\":\"2.0\",\"method\":\"notifications/message\",\"params\":{\"level\":\"info\",\"data\":\"hi\"}}\n");
      write_raw("[1,2,3]\n");
      write_raw("{\"jsonrpc\":\"2.0\",\"id\":\"x\"}\r\n");
    }
    if (g_mode == "out-of-order") {
      send({{"jsonrpc", "2.0"}, {"id", "ping-1"}, {"method", "ping"}});
      send({{"jsonrpc", "2.0"}, {"id", id.get<long long>() + 1000}, {"result", text_result("not yours")}});
      send({{"jsonrpc", "2.0"}, {"id", 42424242}, {"error", {{"code", -1}, {"message", "stale"}}}});
      send({{"jsonrpc", "2.0"}, {"method", "notifications/progress"}, {"params", {{"progress", 1}}}});
      send({{"jsonrpc", "2.0"}, {"id", "sample-1"}, {"method", "sampling/createMessage"}});
    }
    const std::string name = message["params"].value("name", "");
    const json known = tool_list();
    if (std::none_of(known.begin(), known.end(), [&](const json& t) { return t["name"] == name; })) {
      send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32602}, {"message", "Unknown tool: " + name}}}});
      return;
    }
    answer(id, call_tool(message["params"]));
    return;
  }
  if (method == "ping") {
    answer(id, json::object());
    return;
  }
  send({{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Method not found"}}}});
}

void on_message(const json& message) {
  if (message.contains("method") && message.contains("id")) {
    on_request(message);
  } else if (message.contains("method")) {
    const std::string method = message["method"];
    if (method == "notifications/initialized") mark("initialized");
    if (method == "notifications/cancelled") mark("cancelled " + message["params"]["requestId"].dump());
  } else if (message.contains("id")) {
    const std::string outcome = message.contains("error") ? "refused " : "pong ";
    mark(outcome + message["id"].dump());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--mode") g_mode = argv[i + 1];
    if (option == "--marker") g_marker = argv[i + 1];
  }
  mark("started");
  std::cerr << "fault server starting in mode " << g_mode << std::endl;
  if (g_mode == "exit") return 3;
  if (g_mode == "leave-child") leave_child();

  std::string line;
  while (std::getline(std::cin, line)) {
    const json message = json::parse(line, nullptr, false);
    if (message.is_discarded()) continue;
    on_message(message);
    if (g_mode == "deaf" && message.value("method", "") == "tools/list") {
      for (;;) ::pause();
    }
  }
  mark("input closed");
  return 0;
}
