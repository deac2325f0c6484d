// A tiny MCP server over standard input and output for benchmarks: one tool, `echo`, that
// answers at once with the text it was given. Its own cost per call is a line read, parsed and
// written, so that what a client spends beyond it shows. With a file name as its argument, it
// writes there at the end how many calls it answered.
//
//   bench_mcp_echo_server [CALLS_FILE]

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace {

json result_of(const std::string& method, const json& params) {
  if (method == "initialize") {
    return {{"protocolVersion", params.value("protocolVersion", "2025-11-25")},
            {"capabilities", {{"tools", json::object()}}},
            {"serverInfo", {{"name", "bench"}, {"version", "1.0.0"}}}};
  }
  if (method == "tools/list") {
    const json schema = {
        {"type", "object"}, {"properties", {{"text", {{"type", "string"}}}}}, {"required", json::array({"text"})}};
    return {{"tools",
             json::array(
                 {{{"name", "echo"}, {"description", "Answers with the text it is given"}, {"inputSchema", schema}}})}};
  }
  if (method == "tools/call") {
    const std::string text = params.value("arguments", json::object()).value("text", "");
    return {{"content", json::array({{{"type", "text"}, {"text", text}}})}};
  }
  return json::object(); // ping and anything else
}

} // namespace

int main(int argc, char** argv) {
  std::ios::sync_with_stdio(false);
  std::size_t calls = 0;
  for (std::string line; std::getline(std::cin, line);) {
    const json message = json::parse(line, nullptr, false);
    if (message.is_discarded() || !message.contains("id") || !message.contains("method")) continue;
    const json reply = {{"jsonrpc", "2.0"},
                        {"id", message["id"]},
                        {"result", result_of(message["method"], message.value("params", json::object()))}};
    std::cout << reply.dump() << '\n' << std::flush;
    if (message["method"] == "tools/call") ++calls;
  }
  if (argc > 1) std::ofstream(argv[1]) << calls << '\n';
}
