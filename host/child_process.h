#pragma once
// A helper program (the encoder) run as a child process: from an argument
// vector, never through a shell; in a process group of its own, so that
// ending it ends whatever it started too; with the default action for every
// signal, whatever this program ignores or catches (an ignored SIGXFSZ or
// SIGPIPE would leave it looping on a failed write). Every wait on it is
// bounded and gives up as soon as the caller's `interrupted` says so.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Asked while waiting: true once the wait should give up (a stop signal
// came). nullptr: never.
using Interrupted = bool (*)();

struct ChildProcess {
  int pid = -1;     // also its process group's number; -1 before it starts and once reaped
  int status = 0;   // as waitpid gives it (Windows: the exit code), once reaped
  bool ended_by_us = false;  // end_child killed it
  void* handle = nullptr;    // (Windows) the process, until reaped
};

// One of the child's descriptors: `ours` handed over as `child`; -1 opens
// /dev/null (NUL) in its place. Windows hands over 0, 1 and 2 only.
struct ChildFd {
  int child;
  int ours = -1;
};

// The full path of an executable found on PATH, or empty. On Windows NAME
// is looked for with ".exe", first beside this program, as the system
// itself looks for a program.
std::string find_on_path(const std::string& name);

// What a crash handler needs to end a running child at once, as one plain
// word (0: none), and the async-signal-safe way to end it by that word.
intptr_t crash_word_of(const ChildProcess& child);
void kill_child_at_once(intptr_t word);

// The open-files limit, or -1 where there is none to tell.
long long open_files_limit();

// Moves `fd` to a number above `highest_child_fd`, close-on-exec, so that
// handing another descriptor to a child never overwrites it. False with
// errno set when no such number is free; `fd` is closed then.
bool lift_descriptor(int& fd, int highest_child_fd);

// Starts `args` (args[0] is the program's path) with exactly `fds`;
// nothing else of ours reaches it. 0, or an errno (on Windows, minus the
// system's error code where no errno says the same); descriptor_reason
// gives its text.
int spawn_child(ChildProcess& child, const std::vector<std::string>& args, const std::vector<ChildFd>& fds);

// Whether the child has ended, leaving it unreaped: until reaped, its
// number still names its group, so a signal to the group cannot reach a
// stranger. Never waits.
bool child_has_ended(const ChildProcess& child);

// Ends what is left of the child's group and reaps the child.
void reap_child(ChildProcess& child);

// Ends the child and everything in its group, and reaps it.
void end_child(ChildProcess& child);

// The child's CPU time so far, in clock ticks; -1 when it cannot be told.
long long child_cpu_ticks(const ChildProcess& child);

// Why a reaped child ended, as a reason: empty for exit status 0; "File
// too large" for a write past the file-size limit (SIGXFSZ), "Broken
// pipe" for one into a pipe with no reader (SIGPIPE); "killed by signal N
// (name)"; "exit status N".
std::string child_end_reason(const ChildProcess& child);

// The most of a child's output that is read: a program that prints without
// end is cut off there, not held in memory.
inline constexpr size_t child_output_limit = size_t{1} << 20;

// What a program printed on standard output, once it has ended with exit
// status 0 within `limit` and printed no more than child_output_limit. Nothing, with `failure` saying why, otherwise;
// the program and whatever it started are ended then.
std::optional<std::string> output_of(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                                     Interrupted interrupted, std::string& failure);

// The reason for a failed lift_descriptor or spawn_child: EINVAL there
// is a want of free numbers, and names the open-files limit too; on
// Windows a system error code is its own message.
std::string descriptor_reason(int error_number);

// "the open-files limit (ulimit -n) is N", to name with a failure for
// want of descriptors.
std::string open_files_limit_note();
