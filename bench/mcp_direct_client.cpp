// The least a client can do to call a tool of an MCP server over standard input and output:
// start it, shake hands, list its tools and make CALLS calls of TOOL with the JSON ARGUMENTS one
// after the other, each reply read and parsed. The baseline for what zorv adds to a call.
//
//   bench_mcp_direct_client CALLS TOOL ARGUMENTS PROGRAM [ARGS...]

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using nlohmann::json;

extern char** environ;

namespace {

// Reads one line; false at the end of the stream.
bool read_line(FILE* in, std::string& line) {
  line.clear();
  for (int c; (c = std::fgetc(in)) != EOF;) {
    if (c == '\n') return true;
    line.push_back(static_cast<char>(c));
  }
  return false;
}

void send(FILE* out, const json& message) {
  const std::string text = message.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// Sends request `id` and reads until its reply comes; false when the server went away.
bool request(FILE* out, FILE* in, int id, const std::string& method, const json& params) {
  send(out, {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
  for (std::string line; read_line(in, line);) {
    const json reply = json::parse(line, nullptr, false);
    if (!reply.is_discarded() && reply.value("id", -1) == id) return reply.contains("result");
  }
  return false;
}

} // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s CALLS TOOL ARGUMENTS PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  const int calls = std::stoi(argv[1]);
  const std::string tool = argv[2];
  const json arguments = json::parse(argv[3]);
  int to_server[2], from_server[2];
  if (pipe(to_server) != 0 || pipe(from_server) != 0) return 1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_server[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_server[1], 1);
  posix_spawn_file_actions_addclose(&actions, to_server[1]);
  posix_spawn_file_actions_addclose(&actions, from_server[0]);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[4], &actions, nullptr, argv + 4, environ) != 0) return 1;
  close(to_server[0]);
  close(from_server[1]);
  FILE* out = fdopen(to_server[1], "w");
  FILE* in = fdopen(from_server[0], "r");

  int id = 0;
  bool ok = request(out, in, ++id, "initialize",
                    {{"protocolVersion", "2025-11-25"},
                     {"capabilities", json::object()},
                     {"clientInfo", {{"name", "bench"}, {"version", "1.0.0"}}}});
  send(out, {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  ok = ok && request(out, in, ++id, "tools/list", json::object());
  for (int n = 0; ok && n < calls; ++n)
    ok = request(out, in, ++id, "tools/call", {{"name", tool}, {"arguments", arguments}});
  std::fclose(out);
  std::fclose(in);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!ok) std::fprintf(stderr, "the server did not answer\n");
  return ok ? 0 : 1;
}
