#pragma once
// Running a program as the tests do: from an argument vector, by fork and
// exec, never through a shell; standard input empty unless the test gives
// its own; the signals at their defaults and no descriptor of the test's
// but the three standard ones. run_program waits for the end (or a time
// limit) and keeps what the program printed; Program runs one in the
// background, for tests that act on it while it runs.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/wait_for.h"

extern char** environ;

struct Ran {
  int status = -1;         // exit code; -1 when a signal ended it or it did not start
  bool timed_out = false;  // killed at the time limit
  std::string output;      // standard output, and standard error too with Output::with_errors
  std::string errors;      // standard error with Output::separate
};

enum class Output {
  separate,     // standard output and standard error each kept
  with_errors,  // both in Ran::output, in the order written
};

struct ProgramSetup {
  std::vector<std::string> unset{};                        // environment variables removed
  std::vector<std::pair<std::string, std::string>> set{};  // and set
  uint64_t file_size_limit = 0;  // bytes a file written may grow to (as `ulimit -f`); 0: no limit
  uint64_t open_files_limit = 0;  // descriptors it may hold (as `ulimit -n`); 0: no limit of ours
  std::string errors_to{};       // Program: standard error into this file (else the test's own)
  // Standard input from this descriptor (a terminal, say) instead of an
  // empty pipe; -1: the empty pipe.
  int input_from = -1;
  // Standard output into this descriptor (a device, a pipe, a terminal);
  // -1: kept by run_program, the test's own for Program. Given one,
  // run_program keeps only standard error: in Ran::output with
  // Output::with_errors, in Ran::errors with Output::separate.
  int output_to = -1;
  std::vector<int> ignored_signals{};  // start ignored, as a shell may leave them (SIGPIPE)
  // Runs in the child last, just before exec: to become another user or
  // change folder. Only async-signal-safe calls; _exit on failure.
  std::function<void()> in_child{};
  // run_program: killed after this long, stretched on a small machine.
  std::chrono::milliseconds timeout = std::chrono::minutes(2);
};

namespace program_detail {
// The test's environment with the setup's changes, as exec takes it.
inline std::vector<std::string> environment(const ProgramSetup& setup) {
  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool dropped = false;
    for (const auto& n : setup.unset) dropped = dropped || n == name;
    for (const auto& [n, value] : setup.set) dropped = dropped || n == name;
    if (!dropped) entries.push_back(entry);
  }
  for (const auto& [name, value] : setup.set) entries.push_back(name + "=" + value);
  return entries;
}

inline std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> list;
  for (auto& s : strings) list.push_back(s.data());
  list.push_back(nullptr);
  return list;
}

// Makes `fd` the child's descriptor `target`, kept open across exec.
inline void place(int fd, int target) {
  if (fd == target)
    fcntl(fd, F_SETFD, 0);  // dup2 onto itself would leave close-on-exec set
  else
    dup2(fd, target);
}

// The signals as a freshly started program expects them: each at its
// default (but those the setup ignores), none blocked.
inline void default_signals(const ProgramSetup& setup) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) sigaction(signal_number, &action, nullptr);
  action.sa_handler = SIG_IGN;
  for (int signal_number : setup.ignored_signals) sigaction(signal_number, &action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Forks a child that takes `out` and `err` as standard output and error
// (-1: the test's own; the setup's `output_to` and `errors_to`, when set,
// win) and execs `args`. Only async-signal-safe calls between fork and exec.
inline pid_t spawn(const std::vector<std::string>& args, const ProgramSetup& setup, int out, int err) {
  std::vector<std::string> arg_strings = args, env_strings = environment(setup);
  std::vector<char*> argv = pointers(arg_strings), envp = pointers(env_strings);
  int input[2];
  if (args.empty() || pipe2(input, O_CLOEXEC) != 0) return -1;
  if (setup.output_to >= 0) out = setup.output_to;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the test
    if (getppid() != parent) _exit(127);
    default_signals(setup);
    if (setup.file_size_limit) {
      const rlimit limit{setup.file_size_limit, setup.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (setup.open_files_limit) {
      const rlimit limit{setup.open_files_limit, setup.open_files_limit};
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (!setup.errors_to.empty()) err = open(setup.errors_to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    place(setup.input_from >= 0 ? setup.input_from : input[0], 0);
    if (out >= 0) place(out, 1);
    if (err >= 0) place(err, 2);
    close_range(3, ~0U, 0);  // a pipe end of the test's held open here would keep its reader waiting
    if (setup.in_child) setup.in_child();
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(input[0]);
  close(input[1]);  // standard input reads as empty
  return pid;
}

inline int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
}  // namespace program_detail

// Runs `args` to its end (or the time limit) and keeps its output. Reading
// stops when the program has ended, even if a server it started still holds
// the pipes open.
inline Ran run_program(const std::vector<std::string>& args, Output output = Output::separate,
                       const ProgramSetup& setup = {}) {
  Ran ran;
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0) return ran;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return ran;
  }
  const pid_t pid = program_detail::spawn(args, setup, out[1], output == Output::with_errors ? out[1] : err[1]);
  close(out[1]);
  close(err[1]);
  std::string* into[2] = {&ran.output, &ran.errors};
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  // Reads what is there now from each pipe still open; false at the end of one.
  auto read_some = [&](int i) {
    char buffer[65536];
    const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n > 0) into[i]->append(buffer, static_cast<size_t>(n));
    return n > 0;
  };
  const auto deadline = std::chrono::steady_clock::now() + test_time::scaled(setup.timeout);
  int status = 0;
  bool ended = pid < 0;
  while (!ended) {
    if (poll(fds, 2, 20) > 0) {
      for (int i = 0; i < 2; ++i)
        if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) && !read_some(i)) {
          close(fds[i].fd);
          fds[i].fd = -1;  // poll skips it from now on
        }
    }
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended && std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ran.timed_out = true;
      ended = true;
    }
  }
  // What the program wrote before it ended is all in the pipes now.
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0) continue;
    fcntl(fds[i].fd, F_SETFL, O_NONBLOCK);
    while (read_some(i)) {
    }
    close(fds[i].fd);
  }
  if (pid >= 0 && !ran.timed_out) ran.status = program_detail::exit_code(status);
  return ran;
}

// A program running in the background, with standard output the test's own;
// killed when this goes, if it still runs.
struct Program {
  pid_t pid = -1;                // while it runs
  std::optional<int> ended_with;  // once it has ended: as Ran::status

  Program() = default;
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() { end(SIGKILL); }

  // Starts `args` (ending the program started before, if it still runs);
  // false if it could not be started.
  bool start(const std::vector<std::string>& args, const ProgramSetup& setup = {}) {
    end(SIGKILL);
    ended_with.reset();
    pid = program_detail::spawn(args, setup, -1, -1);
    if (pid <= 0) ended_with = -1;
    return pid > 0;
  }

  // Its exit code once it has ended, waiting up to `limit` (stretched on a
  // small machine); nothing while it runs on.
  std::optional<int> exit_code_within(std::chrono::milliseconds limit) {
    wait_for([&] { return reap().has_value(); }, limit);
    return reap();
  }
  // Whether it still runs after `time`, which is not stretched: a program
  // that ought to go on must not end early on any machine.
  bool runs_on_for(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until && !reap()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return !reap();
  }
  bool signal(int signal_number) const { return pid > 0 && kill(pid, signal_number) == 0; }
  // Sends `signal_number` and waits for the end, if it still runs; one
  // that does not end of it within a few seconds is killed.
  void end(int signal_number) {
    if (pid <= 0) return;
    kill(pid, signal_number);
    if (signal_number != SIGKILL && !wait_for([&] { return reap().has_value(); }, std::chrono::seconds(5)))
      kill(pid, SIGKILL);
    if (pid <= 0) return;  // reaped while waiting
    int status = 0;
    waitpid(pid, &status, 0);
    pid = -1;
    ended_with = program_detail::exit_code(status);
  }

 private:
  std::optional<int> reap() {
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      ended_with = program_detail::exit_code(status);
    }
    return ended_with;
  }
};

// The words of a command line written as one string, split at spaces, for
// tables of cases: never through a shell.
inline std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// The program under test, as CTest names it.
inline std::string binary() {
  const char* b = std::getenv("FIREINTRO_BINARY");
  return b ? b : "fireintro";
}
