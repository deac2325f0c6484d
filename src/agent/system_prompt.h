#pragma once

#include <string>
#include <string_view>

#include "util/sandbox.h"

namespace zorv::agent {

// What shapes the system prompt of one agent run.
struct SystemPromptOptions {
  // The model may ask for more input (a plan run where the user can be asked).
  bool allow_proceeding = false;
  // The model should show its reasoning in <think> blocks (--think).
  bool think = false;
  // How shell and git commands are confined; when on, one sentence tells the model.
  sandbox::Mode sandbox = sandbox::Mode::Off;
  bool sandbox_network = false;
};

// The system prompt of an agent run on operating system `os` in directory `cwd`.
std::string build_system_prompt(SystemPromptOptions options, std::string_view os, std::string_view cwd);

// The current directory as text (invalid bytes replaced), "." when it cannot be read.
std::string current_directory_text();

// The lower-case name of the operating system this build runs on.
std::string_view operating_system_name();

}  // namespace zorv::agent
