#pragma once
// The one place the laboratory starts another program: gnuplot, on a
// script file. POSIX (posix_spawn); another platform swaps this file.
#include <string>

namespace tervalin::lab {

// Runs gnuplot on the script file; returns an empty string on success, else
// what went wrong.
std::string run_gnuplot(const std::string& script_file);

}  // namespace tervalin::lab
