#pragma once
// Running a program as the tests do: from an argument vector, never
// through a shell, standard input from /dev/null.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

struct Ran {
  int status = -1;  // exit code, or -1 when killed
  std::string output;
};

enum class Output {
  standard,     // standard output is kept, standard error dropped
  with_errors,  // both kept, in the order written
  discarded,    // both to /dev/null: a server started this way (tmux)
                // would otherwise hold the pipe open as long as it runs
};

struct Environment {
  std::vector<std::string> unset;
  std::vector<std::pair<std::string, std::string>> set;
};

inline Ran run_program(const std::vector<std::string>& args, Output output = Output::standard,
                       const Environment& env = {}) {
  int out[2];
  Ran ran;
  if (pipe(out) != 0) return ran;
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& name : env.unset) unsetenv(name.c_str());
    for (const auto& [name, value] : env.set) setenv(name.c_str(), value.c_str(), 1);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(output == Output::discarded ? devnull : out[1], 1);
    dup2(output == Output::with_errors ? out[1] : devnull, 2);
    close(out[0]);
    close(out[1]);
    close(devnull);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  close(out[1]);
  char buffer[65536];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) ran.output.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ran;
}

// The program under test, as CTest names it.
inline std::string binary() {
  const char* b = std::getenv("FIREINTRO_BINARY");
  return b ? b : "fireintro";
}
