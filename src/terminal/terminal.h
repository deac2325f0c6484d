#pragma once

namespace zorv::terminal {

// Whether each standard stream is attached to a terminal.
bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();

// True when the user can be asked something: standard input is a terminal and the
// environment variable CI is not set (any value, the empty one included, counts as set).
bool is_interactive();

// True when the environment variable CI is set (a value that is not valid UTF-8 does not count).
bool ci_is_set();

}  // namespace zorv::terminal
