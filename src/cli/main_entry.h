#pragma once

namespace zorv::cli {

// Runs one invocation of zorv and returns the process exit status (0, 1 or 2).
int main_entry(int argc, char** argv);

}  // namespace zorv::cli
