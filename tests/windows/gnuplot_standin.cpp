// A stand-in for gnuplot in the laboratory's Windows tests, where no
// Windows gnuplot is installed: started as gnuplot is, with the one
// argument of the figure script. It writes a small file at every path the
// script names in "set output '...'" (gnuplot's single-quoted strings, in
// which '' is one quote and backslashes are plain characters), so a test
// sees whether the script and the paths in it arrived whole: a path with
// spaces or backslashes split into several arguments, or mangled, fails.
// A script whose file name holds "stand-in-fail" makes it fail as gnuplot
// fails on a bad script, with a message on standard error and exit code 1.
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "gnuplot stand-in: " << argc - 1 << " arguments, not 1\n";
    return 4;
  }
  std::ifstream script(argv[1]);
  if (!script) {
    std::cerr << "gnuplot stand-in: cannot open the script " << argv[1] << "\n";
    return 5;
  }
  if (std::string(argv[1]).find("stand-in-fail") != std::string::npos) {
    std::cerr << "gnuplot stand-in: told to fail\n";
    return 1;
  }
  const std::string set_output = "set output '";
  int outputs = 0;
  for (std::string line; std::getline(script, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(set_output, 0) != 0) continue;
    std::string path;
    for (std::size_t i = set_output.size(); i < line.size(); ++i) {
      if (line[i] == '\'') {
        if (i + 1 < line.size() && line[i + 1] == '\'') {
          path += '\'';
          ++i;
          continue;
        }
        break;
      }
      path += line[i];
    }
    std::ofstream out(path);
    out << "figure drawn by the gnuplot stand-in from " << argv[1] << "\n";
    if (!out) {
      std::cerr << "gnuplot stand-in: cannot write " << path << "\n";
      return 6;
    }
    ++outputs;
  }
  return outputs > 0 ? 0 : 7;
}
