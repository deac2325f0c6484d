/*
 * Starts the configured MCP servers in parallel and turns their tools into run tools.
 * ServerSet::start runs start_one for each server on its own thread: it opens a stdio or HTTP
 * transport, then initializes and lists tools under a single deadline. Once every thread has
 * joined, start filters, names and wraps the tools in configuration order. The set keeps each
 * started session alive, shares it with that session's tools, and closes all sessions concurrently
 * in its destructor.
 */
#include "mcp/server_set.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "mcp/http_transport.h"
#include "mcp/mcp_tool.h"
#include "mcp/session.h"
#include "mcp/stdio_transport.h"
#include "terminal/printable.h"

namespace zorv::mcp {

namespace {

// What one server's start produced.
struct Started {
  // Set only when both initialize and list_tools succeeded; otherwise failure holds the message.
  std::shared_ptr<Session> session;
  std::vector<RemoteTool> tools;
  std::string failure;
};

Result<std::unique_ptr<Transport>> open_transport(const config::McpServer& server) {
  if (server.is_remote()) return open_remote_server(server);
  return start_local_server(server);
}

Started start_one(const config::McpServer& server) {
  Started started;
  // One deadline covers both initialize and tools/list, so startup_timeout bounds the whole
  // handshake rather than each request.
  const Clock::time_point deadline = Clock::now() + server.startup_timeout;
  auto transport = open_transport(server);
  if (!transport) {
    started.failure = transport.error().message;
    return started;
  }
  auto session = std::make_shared<Session>(server.name, std::move(*transport));
  auto info = session->initialize(deadline);
  if (!info) {
    started.failure = info.error().message;
    // Closing on failure ends the transport now instead of waiting for the session to be
    // destroyed.
    session->close();
    return started;
  }
  auto listed = session->list_tools(deadline);
  if (!listed) {
    started.failure = listed.error().message;
    session->close();
    return started;
  }
  started.session = std::move(session);
  started.tools = std::move(*listed);
  return started;
}

bool is_offered(const config::McpServer& server, const std::string& tool) {
  // enabled_tools, when set, is an allow list, and disabled_tools then removes names from what is
  // left. A name listed in both is left out.
  if (server.enabled_tools && std::ranges::find(*server.enabled_tools, tool) == server.enabled_tools->end()) {
    return false;
  }
  return std::ranges::find(server.disabled_tools, tool) == server.disabled_tools.end();
}

void warn(const std::string& line) {
  // Flushing stdout first keeps the warning from appearing ahead of output that was written
  // earlier but is still buffered.
  std::fflush(stdout);
  std::fputs(terminal::printable_on_stderr(line).c_str(), stderr);
  std::fputc('\n', stderr);
}

} // namespace

std::unique_ptr<ServerSet> ServerSet::start(const std::vector<config::McpServer>& servers, NameSet& taken) {
  std::vector<Started> started(servers.size());
  {
    // The jthreads join at the end of this block, so every slot of started is filled before the
    // loop below reads it. Each thread writes only its own index.
    std::vector<std::jthread> threads;
    threads.reserve(servers.size());
    for (std::size_t i = 0; i < servers.size(); ++i) {
      threads.emplace_back([&, i] { started[i] = start_one(servers[i]); });
    }
  }
  std::unique_ptr<ServerSet> set(new ServerSet());
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const config::McpServer& server = servers[i];
    ServerOutcome outcome{server.name, std::nullopt, {}};
    if (!started[i].session) {
      outcome.failure = std::move(started[i].failure);
      set->outcomes_.push_back(std::move(outcome));
      continue;
    }
    std::vector<RemoteTool> offered;
    for (auto& tool : started[i].tools) {
      if (is_offered(server, tool.name)) offered.push_back(std::move(tool));
    }
    std::vector<std::string> remote_names;
    for (const auto& tool : offered)
      remote_names.push_back(tool.name);
    const auto names = offered_tool_names(server.name, remote_names, taken);
    for (std::size_t t = 0; t < offered.size(); ++t) {
      // An empty name means the tool's name collided with one already taken. That tool is skipped
      // with a warning, and its sibling tools are still offered.
      if (!names[t]) {
        warn(fmt::format("[zorv] Warning: MCP tool '{}' of server '{}' is left out: the name '{}' is already taken.",
                         offered[t].name, server.name, offered_tool_name(server.name, offered[t].name)));
        continue;
      }
      // Each tool holds its own copy of the shared session pointer.
      outcome.tools.push_back(make_mcp_tool(started[i].session, std::move(offered[t]), *names[t], server.tool_timeout));
    }
    // A started session is kept even when all its tools were filtered out, so the destructor still
    // closes it.
    set->sessions_.push_back(std::move(started[i].session));
    set->outcomes_.push_back(std::move(outcome));
  }
  return set;
}

ServerSet::~ServerSet() {
  // Each close may wait a moment for its server to end; together they wait once.
  std::vector<std::jthread> closers;
  closers.reserve(sessions_.size());
  for (auto& session : sessions_) {
    // The jthreads join when closers is destroyed at the end of the destructor, so the destructor
    // returns only after every close has finished.
    closers.emplace_back([&session] { session->close(); });
  }
}

tools::ToolList ServerSet::take_tools() {
  tools::ToolList all;
  for (auto& outcome : outcomes_) {
    for (auto& tool : outcome.tools)
      all.push_back(std::move(tool));
    // Clearing leaves no moved-from pointers behind, so a second call returns nothing for these
    // servers.
    outcome.tools.clear();
  }
  return all;
}

std::string start_failure_warning(const ServerOutcome& outcome) {
  std::string_view reason = outcome.failure ? std::string_view(*outcome.failure) : std::string_view();
  // The sentence ends here whatever the reason ends with.
  while (reason.ends_with('.'))
    reason.remove_suffix(1);
  return fmt::format("[zorv] Warning: MCP server '{}' failed to start: {}. Its tools are left out.", outcome.name,
                     reason);
}

} // namespace zorv::mcp
