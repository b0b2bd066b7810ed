// A handler that the system refuses is reported with the system's reason,
// and the handlers put in before it are taken out again: a run never goes
// on half covered. The refusal comes from a seccomp filter, in a child of
// the test's own, that fails sigaction for one signal with EPERM.
#include <gtest/gtest.h>

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstring>
#include <string>

#include "host/signals.h"

namespace {
// From here on, sigaction on `refused` fails with EPERM.
bool refuse_sigaction(int refused) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_rt_sigaction, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(refused), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

bool at_default(int signal_number) {
  struct sigaction now {};
  return ::sigaction(signal_number, nullptr, &now) == 0 && !(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL;
}

struct Refusal {
  const char* what;
  int refused;
  std::string (*install)();
  const char* expected;  // the failure's text
  int put_back;          // a signal installed before the refused one, back at its default after
};

// Runs the case in a child; what it found, or why it could not tell.
std::string in_child(const Refusal& c) {
  int out[2];
  if (::pipe(out) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    std::string found;
    if (!refuse_sigaction(c.refused)) {
      found = "no seccomp filter";
    } else {
      found = c.install();
      if (!at_default(c.put_back)) found += " (a handler was left in)";
    }
    (void)!::write(out[1], found.data(), found.size());
    ::_exit(0);
  }
  ::close(out[1]);
  std::string found;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) found.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return found;
}
}  // namespace

TEST(SignalHandlers, ARefusedHandlerIsReportedAndNoneLeftIn) {
  const std::string reason = std::strerror(EPERM);
  const Refusal cases[] = {
      {"a stop signal", SIGHUP, catch_stop_signals, "cannot catch SIGHUP: ", SIGINT},
      {"a crash signal", SIGUSR1, catch_stop_signals, "cannot catch SIGUSR1: ", SIGTERM},
      {"a job-control signal", SIGCONT, catch_suspend_signals, "cannot catch SIGCONT: ", SIGTSTP},
  };
  for (const Refusal& c : cases) EXPECT_EQ(in_child(c), c.expected + reason) << c.what;
}

TEST(SignalHandlers, InstalledAndPutBackWithoutAFailure) {
  EXPECT_EQ(catch_stop_signals(), "");
  EXPECT_FALSE(at_default(SIGINT));
  EXPECT_EQ(release_signals(), "");
  EXPECT_TRUE(at_default(SIGINT));
}
