/*
 * Builds the built-in tool list by calling each maker in a fixed table, in order; the table order
 * is the order the tools are offered in.
 */
#include "tools/builtin.h"

namespace zorv::tools {

ToolList builtin_tools() {
  using Maker = std::unique_ptr<Tool> (*)();
  // make_ls_tools_tool takes a parameter, so its pointer does not fit Maker; a captureless lambda
  // calls it with no extra tools and converts to the pointer type.
  static constexpr Maker kMakers[] = {
      make_shell_tool,        [] { return make_ls_tools_tool(); },     make_list_dir_tool,   make_http_get_tool,
      make_file_read_tool,    make_file_write_tool,   make_file_append_tool, make_file_edit_tool,
      make_http_request_tool, make_web_fetch_tool,    make_web_search_tool, make_git_operations_tool,
      make_ask_tool,
  };
  ToolList tools;
  tools.reserve(std::size(kMakers));
  for (Maker make : kMakers) tools.push_back(make());
  return tools;
}

}  // namespace zorv::tools
