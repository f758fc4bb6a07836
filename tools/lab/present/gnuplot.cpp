#include "lab/present/gnuplot.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>

extern char** environ;

namespace tervalin::lab {

std::string run_gnuplot(const std::string& script_file) {
  pid_t pid = 0;
  std::string prog = "gnuplot";
  char* argv[] = {prog.data(), const_cast<char*>(script_file.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // gnuplot reads no input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Its warnings (an empty range of a constant column, say) go to a log
  // beside the script, shown when it fails.
  const std::string log = script_file + ".log";
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int rc = posix_spawnp(&pid, "gnuplot", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return "cannot start gnuplot (is the gnuplot-nox package installed?)";
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return "lost the gnuplot process";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.size() > 2000) text = text.substr(text.size() - 2000);
    return "gnuplot failed on " + script_file + ":\n" + text;
  }
  std::remove(log.c_str());
  return {};
}

}  // namespace tervalin::lab
