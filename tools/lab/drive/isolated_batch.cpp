#include "lab/drive/isolated_batch.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "lab/drive/interrupt.h"

namespace tervalin::lab {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogFolder = "PlaxisUdsmOutput";
// The child's exit status when it could not enter its log folder.
constexpr int kSetupFailed = 97;

// Builds a record from raw memory bytes, in this machine's own layout. That serves here because
// both ends of the pipe are the same program, split by a fork.
class Encoder {
 public:
  template <class T>
  void put(const T& v) {
    // A type that holds pointers, such as a vector, would send addresses that mean nothing in the
    // parent; such fields go as a count and their elements.
    static_assert(std::is_trivially_copyable_v<T>);
    out_.append(reinterpret_cast<const char*>(&v), sizeof v);
  }
  void text(const std::string& s) {
    put<std::uint64_t>(s.size());
    out_ += s;
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

class Decoder {
 public:
  Decoder(const std::string& in, std::size_t at) : in_(in), at_(at) {}
  template <class T>
  bool get(T& v) {
    // at_ never passes the end, so the subtraction cannot wrap, where adding a huge length to at_
    // could. A failed get leaves both v and the position as they were.
    if (in_.size() - at_ < sizeof v) return false;
    std::memcpy(&v, in_.data() + at_, sizeof v);
    at_ += sizeof v;
    return true;
  }
  bool text(std::string& s) {
    std::uint64_t n = 0;
    if (!get(n) || in_.size() - at_ < n) return false;
    s.assign(in_, at_, n);
    at_ += n;
    return true;
  }
  std::size_t at() const { return at_; }

 private:
  const std::string& in_;
  std::size_t at_;
};

// Runs the tests one after the other, handing each result to `sink` as it
// completes; stops early when the sink returns false.
template <class Sink>
void run_tests(const LibraryModel& model, const Props& props, const std::vector<TestPlan>& plans,
               const SolverSettings& set, const BatchSetup& setup, const BatchProgress& progress,
               Sink&& sink) {
  for (std::size_t i = 0; i < plans.size(); ++i) {
    Progress p;
    if (progress) p = [&progress, i](double f, std::size_t stage) { progress(i, f, stage); };
    TestResult r;
    try {
      r = run_test(model, props, plans[i], set, setup.report_first_point && i == 0, p);
    } catch (const std::exception& e) {
      // A library that cannot be driven at all (task 4 disagreeing with
      // the catalogue, say): the test fails with the reason.
      r.name = plans[i].name;
      r.outcome = TestOutcome::failed;
      r.status = std::string("FAILED: ") + e.what();
    }
    if (progress) progress(i, -1.0, 0);
    if (!sink(std::move(r))) break;
    // After a Ctrl-C no further test starts.
    if (interrupt_requested()) break;
  }
}

#if !defined(_WIN32)
bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The last line of the user log that is not empty: where the library puts
// the message of an input error that stops its process.
std::string last_user_log_line(const std::string& folder) {
  // A log that was never created gives an empty string, and run_batch then reports the stop
  // without a message.
  std::ifstream in(fs::path(folder) / kLogFolder / "usrdbg.cwy");
  std::string line, last;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (!line.empty()) last = line;
  }
  return last;
}

[[noreturn]] void run_child(int fd, const LibraryModel& model, const Props& props,
                            const std::vector<TestPlan>& plans, const SolverSettings& set,
                            const BatchSetup& setup, const BatchProgress& progress) {
  // The child's start-up: Ctrl-C reaches it through the tool (SIGUSR1),
  // and its working folder is the batch's log folder.
  enter_batch_process();
  if (::chdir(setup.log_folder.c_str()) != 0) ::_exit(kSetupFailed);
  std::error_code ec;
  fs::create_directories(kLogFolder, ec);
  model.meter_substeps((fs::path(kLogFolder) / "errdbg.cwy").string(), setup.keep_error_log);
  run_tests(model, props, plans, set, setup, progress,
            [fd](const TestResult& r) { return write_all(fd, encode_result(r)); });
  std::fflush(stdout);
  ::_exit(0);
}
#endif

}  // namespace

std::string encode_result(const TestResult& r) {
  Encoder e;
  e.text(r.name);
  e.text(r.status);
  e.put(static_cast<std::int32_t>(r.outcome));
  e.put(r.calls);
  e.put(r.failed_step_evaluations);
  e.put(r.failed_step_cuts);
  e.put<std::uint64_t>(r.rows.size());
  for (const Row& row : r.rows) {
    e.put(row.step);
    e.put(row.stage);
    e.put(row.cycle);
    e.put(row.state.sig);
    e.put(row.state.u);
    e.put(row.state.eps);
    e.put<std::uint64_t>(row.state.statev.size());
    for (double v : row.state.statev) e.put(v);
    e.put(row.du);
    e.put(row.ru);
    for_each_count(static_cast<const SolverCounts&>(row), [&](const auto& v) { e.put(v); });
  }
  std::string body = e.take();
  Encoder framed;
  framed.put<std::uint64_t>(body.size());
  return framed.take() + body;
}

std::vector<TestResult> decode_results(std::string& bytes) {
  std::vector<TestResult> out;
  std::size_t at = 0;
  for (;;) {
    Decoder frame(bytes, at);
    std::uint64_t size = 0;
    if (!frame.get(size) || bytes.size() - frame.at() < size) break;
    Decoder d(bytes, frame.at());
    TestResult r;
    std::uint64_t rows = 0;
    std::int32_t outcome = -1;
    bool ok = d.text(r.name) && d.text(r.status) && d.get(outcome) && d.get(r.calls) &&
              d.get(r.failed_step_evaluations) && d.get(r.failed_step_cuts) && d.get(rows);
    ok = ok && outcome >= 0 && outcome <= static_cast<std::int32_t>(TestOutcome::interrupted);
    if (ok) r.outcome = static_cast<TestOutcome>(outcome);
    for (std::uint64_t k = 0; ok && k < rows; ++k) {
      Row row;
      std::uint64_t n = 0;
      ok = d.get(row.step) && d.get(row.stage) && d.get(row.cycle) && d.get(row.state.sig) &&
           d.get(row.state.u) && d.get(row.state.eps) && d.get(n);
      row.state.statev.resize(ok ? n : 0);
      for (double& v : row.state.statev) ok = ok && d.get(v);
      ok = ok && d.get(row.du) && d.get(row.ru);
      for_each_count(static_cast<SolverCounts&>(row), [&](auto& v) { ok = ok && d.get(v); });
      r.rows.push_back(std::move(row));
    }
    if (!ok) throw std::runtime_error("a batch result arrived damaged");
    out.push_back(std::move(r));
    at = frame.at() + size;
  }
  bytes.erase(0, at);
  return out;
}

#if defined(_WIN32)

std::string library_log_folder(const std::string&) { return "F:\\PlaxisUdsmOutput"; }

BatchOutcome run_batch(const LibraryModel& model, const Props& props,
                       const std::vector<TestPlan>& plans, const SolverSettings& set,
                       const BatchSetup& setup, const BatchProgress& progress) {
  fs::create_directories(setup.log_folder);
  // The library makes its log folder when drive F: exists; it is made here
  // first so that the sub-step meter can watch the error log from the
  // first call. The log is shared with the host's own runs: what it held
  // before stays, and unless it is to be kept, what this batch traced is
  // cut off again after every call.
  const fs::path logs = library_log_folder(setup.log_folder);
  std::error_code ec;
  if (fs::exists(logs.root_path(), ec)) fs::create_directories(logs, ec);
  model.meter_substeps((logs / "errdbg.cwy").string(), setup.keep_error_log, true);
  BatchOutcome out;
  run_tests(model, props, plans, set, setup, progress, [&out](TestResult&& r) {
    out.results.push_back(std::move(r));
    return true;
  });
  return out;
}

#else

std::string library_log_folder(const std::string& log_folder) {
  return (fs::path(log_folder) / kLogFolder).string();
}

BatchOutcome run_batch(const LibraryModel& model, const Props& props,
                       const std::vector<TestPlan>& plans, const SolverSettings& set,
                       const BatchSetup& setup, const BatchProgress& progress) {
  fs::create_directories(setup.log_folder);
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("cannot open a pipe for a batch of tests");
  // What the tool has buffered must not be written twice, by both processes.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw std::runtime_error("cannot start a process for a batch of tests");
  }
  if (pid == 0) {
    ::close(fds[0]);
    run_child(fds[1], model, props, plans, set, setup, progress);
  }
  ::close(fds[1]);
  set_batch_process(pid);
  BatchOutcome out;
  std::string bytes;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
    for (TestResult& r : decode_results(bytes)) out.results.push_back(std::move(r));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  set_batch_process(0);
  if (out.results.size() < plans.size()) {
    const std::string at = "in test '" + plans[out.results.size()].name + "'";
    if (interrupt_requested()) {
      out.ended_early = "not run: interrupted (Ctrl-C)";
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == kSetupFailed) {
      out.ended_early = "cannot enter the log folder " + setup.log_folder;
    } else if (WIFEXITED(status)) {
      out.ended_early = "the library stopped the process " + at + " (exit status " +
                        std::to_string(WEXITSTATUS(status)) + ")";
      const std::string msg = last_user_log_line(setup.log_folder);
      if (!msg.empty()) out.ended_early += ": " + msg;
    } else if (WIFSIGNALED(status)) {
      out.ended_early =
          "the batch process ended " + at + " on signal " + std::to_string(WTERMSIG(status));
    } else {
      out.ended_early = "the batch process ended " + at;
    }
  }
  return out;
}

#endif

}  // namespace tervalin::lab
