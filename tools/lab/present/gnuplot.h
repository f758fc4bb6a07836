#pragma once
// The one place the laboratory starts another program: gnuplot, on a
// script file. POSIX (posix_spawn) and Windows (CreateProcessW).
#include <string>

namespace tervalin::lab {

// Names the gnuplot program to run (a path); empty: "gnuplot" found on the
// PATH. Set once, before the first figure (the --gnuplot option).
void use_gnuplot(const std::string& program);

// The gnuplot program figures are drawn with: the one named by use_gnuplot
// when that file exists, else the first gnuplot on the PATH; empty when
// there is none.
std::string gnuplot_program();

// Why no figure can be drawn, in one sentence for the user, naming the
// --gnuplot option; empty when gnuplot_program() found a program.
std::string gnuplot_missing();

// Runs gnuplot on the script file; returns an empty string on success, else
// what went wrong (gnuplot_missing() when there is no gnuplot).
std::string run_gnuplot(const std::string& script_file);

}  // namespace tervalin::lab
