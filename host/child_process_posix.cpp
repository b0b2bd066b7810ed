#include "host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/descriptor.h"

extern char** environ;

static_assert(sizeof(pid_t) == sizeof(ChildProcess::pid), "a process number fits ChildProcess::pid");

namespace {
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds poll_slice{20};

std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

bool ended_unreaped(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    if (errno != EINTR) return true;  // no such child: nothing to wait for
  return info.si_pid == pid;
}

}  // namespace

bool child_has_ended(const ChildProcess& child) { return child.pid <= 0 || ended_unreaped(child.pid); }

void reap_child(ChildProcess& child) {
  if (child.pid <= 0) return;
  ::kill(-child.pid, SIGKILL);
  while (::waitpid(child.pid, &child.status, 0) < 0 && errno == EINTR) {
  }
  child.pid = -1;
}

std::string find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t colon = std::min(dirs.find(':', start), dirs.size());
    std::string dir = dirs.substr(start, colon - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    start = colon + 1;
  }
  return {};
}

bool lift_descriptor(int& fd, int highest_child_fd) {
  if (fd < 0) return false;
  if (fd > highest_child_fd) return true;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, highest_child_fd + 1);
  const int saved = errno;
  ::close(fd);
  fd = moved;
  errno = saved;
  return moved >= 0;
}

int spawn_child(ChildProcess& child, const std::vector<std::string>& args, const std::vector<ChildFd>& fds) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (int e = posix_spawn_file_actions_init(&actions)) return e;
  if (int e = posix_spawnattr_init(&attributes)) {
    posix_spawn_file_actions_destroy(&actions);
    return e;
  }
  int failed = 0;
  int highest = 2;
  for (const ChildFd& fd : fds) {
    highest = std::max(highest, fd.child);
    if (!failed)
      failed = fd.ours >= 0 ? posix_spawn_file_actions_adddup2(&actions, fd.ours, fd.child)
                            : posix_spawn_file_actions_addopen(&actions, fd.child, "/dev/null", O_RDWR, 0);
  }
  // Nothing else of ours reaches the child, descriptors inherited from our
  // own parent included.
  if (!failed) failed = posix_spawn_file_actions_addclosefrom_np(&actions, highest + 1);
  // Every signal at its default action and none blocked, as a program
  // started from a fresh shell has them; a group of its own, so that a
  // Ctrl+C meant for us does not cut it off before we decide what to do.
  sigset_t every, none;
  sigfillset(&every);
  sigemptyset(&none);
  if (!failed) failed = posix_spawnattr_setsigdefault(&attributes, &every);
  if (!failed) failed = posix_spawnattr_setsigmask(&attributes, &none);
  if (!failed) failed = posix_spawnattr_setpgroup(&attributes, 0);
  if (!failed)
    failed = posix_spawnattr_setflags(&attributes,
                                      POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  std::vector<std::string> arg_copy = args;
  auto argv = argv_of(arg_copy);
  child = ChildProcess{};
  pid_t pid = -1;
  if (!failed) failed = ::posix_spawn(&pid, args.at(0).c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (!failed) child.pid = pid;
  return failed;
}

void end_child(ChildProcess& child) {
  if (child.pid <= 0) return;
  child.ended_by_us = !ended_unreaped(child.pid);
  reap_child(child);
}

long long child_cpu_ticks(const ChildProcess& child) {
  if (child.pid <= 0) return -1;
  const std::string name = "/proc/" + std::to_string(child.pid) + "/stat";
  FILE* f = std::fopen(name.c_str(), "re");
  if (!f) return -1;
  char text[1024];
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = '\0';
  // After the command's name in parentheses: state, then fields 4 to 13,
  // then user and system time.
  const char* after = std::strrchr(text, ')');
  long long user = 0, system = 0;
  if (!after || std::sscanf(after + 1, " %*c %*s %*s %*s %*s %*s %*s %*s %*s %*s %*s %lld %lld", &user, &system) != 2)
    return -1;
  return user + system;
}

std::string child_end_reason(const ChildProcess& child) {
  const int status = child.status;
  if (WIFEXITED(status)) return WEXITSTATUS(status) == 0 ? "" : "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const int s = WTERMSIG(status);
    // The two signals a failed write raises say what the write would have.
    if (s == SIGXFSZ) return std::strerror(EFBIG);
    if (s == SIGPIPE) return std::strerror(EPIPE);
    const char* name = ::strsignal(s);
    return "killed by signal " + std::to_string(s) + (name ? std::string(" (") + name + ")" : "");
  }
  return "ended in an unknown way";
}

namespace {
// Whether the child has ended; reaps it when it has. Never waits.
bool child_ended(ChildProcess& child) {
  if (child.pid <= 0) return true;
  if (!ended_unreaped(child.pid)) return false;
  reap_child(child);
  return true;
}
}  // namespace

namespace {
// Reads what `child` writes into `out` until the pipe is at its end and the
// child has ended, within `limit`, giving way to `interrupted`. `failure`
// says why it stopped early.
std::string read_until_ended(ChildProcess& child, int out, std::chrono::milliseconds limit, Interrupted interrupted,
                             std::string& failure) {
  std::string text;
  bool at_end = false;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    pollfd wait{out, POLLIN, 0};
    // Once the pipe is at its end, the poll only paces the wait for the exit.
    const int ready = ::poll(&wait, at_end ? 0 : 1, static_cast<int>(poll_slice.count()));
    if (ready < 0 && errno != EINTR) {
      failure = std::string("cannot read its output: ") + std::strerror(errno);
      return text;
    }
    if (ready > 0) {
      char buffer[4096];
      const ssize_t n = ::read(out, buffer, sizeof buffer);
      if (n > 0) text.append(buffer, static_cast<size_t>(n));
      if (text.size() > child_output_limit) {
        failure = "it printed more than " + std::to_string(child_output_limit >> 20) + " MiB";
        return text;
      }
      if (n == 0) at_end = true;
      if (n < 0 && errno != EINTR) {
        failure = std::string("cannot read its output: ") + std::strerror(errno);
        return text;
      }
    }
    if (at_end && child_ended(child)) return text;
    // Once it has ended, what it wrote is still read to the end of the pipe;
    // a pipe that stays open with nothing in it is held by something it
    // started and left behind, which is ended with it.
    if (!at_end && ready == 0 && ended_unreaped(child.pid)) {
      end_child(child);
      return text;
    }
    if (interrupted && interrupted()) {
      failure = "interrupted";
      return text;
    }
    if (Clock::now() >= deadline) {
      failure = "no answer within " + std::to_string(limit.count() / 1000) + " seconds";
      return text;
    }
  }
}
}  // namespace

std::optional<std::string> output_of(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                                     Interrupted interrupted, std::string& failure) {
  int out[2] = {-1, -1};
  if (::pipe2(out, O_CLOEXEC) != 0 || !lift_descriptor(out[0], 2) || !lift_descriptor(out[1], 2)) {
    failure = "cannot make a pipe: " + error_reason(errno);
    close_and_forget(out[0]);
    close_and_forget(out[1]);
    return std::nullopt;
  }
  ChildProcess child;
  const int failed = spawn_child(child, args, {{0, -1}, {1, out[1]}, {2, -1}});
  close_and_forget(out[1]);
  if (failed) {
    failure = "cannot start it: " + error_reason(failed);
    close_and_forget(out[0]);
    return std::nullopt;
  }
  const std::string text = read_until_ended(child, out[0], limit, interrupted, failure);
  close_and_forget(out[0]);
  end_child(child);
  if (!failure.empty()) return std::nullopt;
  const std::string reason = child_end_reason(child);
  if (!reason.empty()) {
    failure = reason;
    return std::nullopt;
  }
  return text;
}

long long open_files_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return -1;
  return static_cast<long long>(limit.rlim_cur);
}

std::string open_files_limit_note() {
  const long long limit = open_files_limit();
  if (limit < 0) return {};
  return "the open-files limit (ulimit -n) is " + std::to_string(limit);
}

std::string descriptor_reason(int error_number) {
  if (error_number == EINVAL) return std::strerror(error_number) + ("; " + open_files_limit_note());
  return error_reason(error_number);
}

intptr_t crash_word_of(const ChildProcess& child) { return child.pid > 0 ? child.pid : 0; }

void kill_child_at_once(intptr_t word) {
  if (word > 0) ::kill(-static_cast<pid_t>(word), SIGKILL);
}
