#include "lab/present/gnuplot.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace tervalin::lab {

namespace {

namespace fs = std::filesystem;

#if defined(_WIN32)
constexpr char kPathSeparator = ';';
const char* const kProgramName = "gnuplot.exe";
#else
constexpr char kPathSeparator = ':';
const char* const kProgramName = "gnuplot";
#endif

// The program named by --gnuplot. Written once by main before any figure;
// the mutex keeps a late writer from racing a reader all the same.
std::mutex named_mutex;
std::string named_program;

std::string named() {
  std::lock_guard<std::mutex> lock(named_mutex);
  return named_program;
}

bool is_program(const fs::path& p) {
  std::error_code ec;
  if (!fs::is_regular_file(p, ec)) return false;
#if defined(_WIN32)
  return true;
#else
  return ::access(p.c_str(), X_OK) == 0;
#endif
}

std::string on_path() {
  const char* path = std::getenv("PATH");
  if (!path) return {};
  const std::string all = path;
  std::size_t from = 0;
  for (;;) {
    const std::size_t to = all.find(kPathSeparator, from);
    std::string dir = all.substr(from, to == std::string::npos ? std::string::npos : to - from);
    // Windows keeps quotes around PATH entries with a ';' in them.
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
      dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      const fs::path candidate = fs::path(dir) / kProgramName;
      if (is_program(candidate)) return candidate.string();
    }
    if (to == std::string::npos) return {};
    from = to + 1;
  }
}

std::string read_tail(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (text.size() > 2000) text = text.substr(text.size() - 2000);
  return text;
}

#if defined(_WIN32)

// One argument of a command line as the C runtime's parser reads it back:
// in quotes, each quote escaped, and the backslashes before a quote (the
// closing one included) doubled; other backslashes stay as they are, so
// "C:\my data\t.gp" arrives unchanged.
std::wstring quoted_argument(const std::wstring& arg) {
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      out.append(2 * backslashes + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, L'\\');
  out += L'"';
  return out;
}

// Exit code of the program, or a negative number when it could not be
// started (its error code negated).
long run_program(const std::string& program, const std::string& script, const std::string& log) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  // gnuplot reads no input; its messages go to the log.
  HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  HANDLE err = CreateFileW(fs::path(log).wstring().c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                           &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = in;
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = err;
  const std::wstring exe = fs::path(program).wstring();
  std::wstring cmd = quoted_argument(exe) + L" " + quoted_argument(fs::path(script).wstring());
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, TRUE,
                                      CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  const DWORD start_error = started ? 0 : GetLastError();
  if (in != INVALID_HANDLE_VALUE) CloseHandle(in);
  if (err != INVALID_HANDLE_VALUE) CloseHandle(err);
  if (!started) return -static_cast<long>(start_error ? start_error : 1);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return static_cast<long>(code);
}

#else

long run_program(const std::string& program, const std::string& script, const std::string& log) {
  pid_t pid = 0;
  std::string prog = program;
  char* argv[] = {prog.data(), const_cast<char*>(script.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // gnuplot reads no input.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Its warnings (an empty range of a constant column, say) go to a log
  // beside the script, shown when it fails.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -rc;
  int status = 0;
  if (waitpid(pid, &status, 0) < 0) return -1;
  if (!WIFEXITED(status)) return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return WEXITSTATUS(status);
}

#endif

}  // namespace

void use_gnuplot(const std::string& program) {
  std::lock_guard<std::mutex> lock(named_mutex);
  named_program = program;
}

std::string gnuplot_program() {
  const std::string given = named();
  if (!given.empty()) return is_program(given) ? given : std::string();
  return on_path();
}

std::string gnuplot_missing() {
  const std::string given = named();
  if (!given.empty()) {
    if (is_program(given)) return {};
    return "the gnuplot named by --gnuplot, " + given +
           ", is not a program: the figures are not drawn (the tables and the figure scripts "
           "<test>.gp are written)";
  }
  if (!on_path().empty()) return {};
  return std::string(
      "no gnuplot found on the PATH: the figures are not drawn (the tables and the "
      "figure scripts <test>.gp are written); install gnuplot, or name it with "
      "--gnuplot PATH, and draw them with 'tervalin-lab plot'");
}

std::string run_gnuplot(const std::string& script_file) {
  const std::string program = gnuplot_program();
  if (program.empty()) return gnuplot_missing();
  const std::string log = script_file + ".log";
  const long code = run_program(program, script_file, log);
  if (code < 0) return "cannot start gnuplot " + program + " (error " + std::to_string(-code) + ")";
  if (code != 0)
    return "gnuplot failed on " + script_file + " (exit code " + std::to_string(code) + "):\n" +
           read_tail(log);
  std::remove(log.c_str());
  return {};
}

}  // namespace tervalin::lab
