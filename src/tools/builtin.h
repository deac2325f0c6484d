#pragma once

#include <memory>
#include <vector>

#include "tools/tool.h"

// The thirteen built-in tools, one maker per tool file.
namespace zorv::tools {

std::unique_ptr<Tool> make_shell_tool();
// `extra`: tools beside the built-in ones (of MCP servers), listed after them.
std::unique_ptr<Tool> make_ls_tools_tool(std::vector<ToolDefinition> extra = {});
std::unique_ptr<Tool> make_list_dir_tool();
std::unique_ptr<Tool> make_http_get_tool();
std::unique_ptr<Tool> make_file_read_tool();
std::unique_ptr<Tool> make_file_write_tool();
std::unique_ptr<Tool> make_file_append_tool();
std::unique_ptr<Tool> make_file_edit_tool();
std::unique_ptr<Tool> make_http_request_tool();
std::unique_ptr<Tool> make_web_fetch_tool();
std::unique_ptr<Tool> make_web_search_tool();
std::unique_ptr<Tool> make_git_operations_tool();
std::unique_ptr<Tool> make_ask_tool();

// The built-in tools in registry order (the order they are offered in), each with its default
// permission.
ToolList builtin_tools();

}  // namespace zorv::tools
