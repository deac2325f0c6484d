// An instant OpenAI-compatible model for benchmarks: it asks for CALLS (default 1) parallel calls
// of the tool TOOL with the JSON ARGUMENTS until the conversation holds ITERATIONS requests, then
// answers with success. It prints its port on the first line of standard output.
//
//   bench_model_server TOOL ARGUMENTS ITERATIONS [CALLS]

#include <httplib.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

using nlohmann::json;

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: %s TOOL ARGUMENTS ITERATIONS [CALLS]\n", argv[0]);
    return 2;
  }
  const std::string tool = argv[1];
  const std::string arguments = argv[2];
  const std::size_t iterations = std::stoul(argv[3]);
  const std::size_t calls = argc == 5 ? std::stoul(argv[4]) : 1;
  httplib::Server server;
  // Without it the reply's body waits for a delayed acknowledgement of its head (40 ms).
  server.set_tcp_nodelay(true);
  server.Post(".*/chat/completions", [&](const httplib::Request& req, httplib::Response& res) {
    // Counting the tool results by text keeps the model's own time out of the measurement.
    std::size_t tool_messages = 0;
    for (std::size_t at = req.body.find(R"("role":"tool")"); at != std::string::npos;
         at = req.body.find(R"("role":"tool")", at + 1)) {
      ++tool_messages;
    }
    json message = {{"role", "assistant"}, {"content", nullptr}};
    if (tool_messages / calls + 1 >= iterations) {
      message["content"] = R"({"state":"success","output":"done","description":""})";
    } else {
      json list = json::array();
      for (std::size_t i = 0; i < calls; ++i) {
        list.push_back({{"id", "c" + std::to_string(tool_messages + i)},
                        {"type", "function"},
                        {"function", {{"name", tool}, {"arguments", arguments}}}});
      }
      message["tool_calls"] = std::move(list);
    }
    const json reply = {{"choices", json::array({{{"index", 0}, {"message", message}}})},
                        {"usage", {{"prompt_tokens", 1}, {"completion_tokens", 1}}}};
    res.set_content(reply.dump(), "application/json");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  std::printf("%d\n", port);
  std::fflush(stdout);
  server.listen_after_bind();
}
