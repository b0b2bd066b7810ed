/*
 * Starts a helper program, watches it and collects what it prints, using Win32 calls. A successful
 * spawn_child puts an open process handle in ChildProcess; the waiting, timing and ending
 * functions work through that handle until reap_child stores the exit code, closes it and sets it
 * to null. child_end_reason then turns the stored code into text. output_of runs the whole course:
 * pipe, spawn, bounded reading, ending, and last the verdict on the exit code.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "host/child_process.h"
#include "host/descriptor.h"
#include "host/wide_text.h"

// Windows' side: CreateProcessW with the three standard handles only
// (inherited through a list of exactly those), in a process group of its
// own so that a Ctrl+C meant for us does not reach it; ended with
// TerminateProcess. The process handle stands where Linux has the group's
// number.
namespace {
using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds poll_slice{20};
// How long the system may take to end a process it was told to end.
constexpr DWORD end_wait_ms = 5000;
// An exit code at or past this is an exception's code (0xC0000005, an
// access violation), not a number the program chose.
constexpr DWORD first_exception_code = 0xC0000000;

HANDLE process_of(const ChildProcess& child) { return static_cast<HANDLE>(child.handle); }

// A zero timeout makes this a query that never blocks. A null handle counts as ended, and so does
// a failed wait, so that no caller keeps waiting on a process it cannot watch.
bool has_ended(const ChildProcess& child) {
  return !child.handle || WaitForSingleObject(process_of(child), 0) != WAIT_TIMEOUT;
}

// One argument as the C library's parser reads it back: quoted when it
// holds a space or a quote, a run of backslashes doubled before a quote.
std::wstring quoted(const std::wstring& arg) {
  // An empty argument must be quoted too, or it would vanish from the command line and shift those
  // after it.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Before a quote, n backslashes become 2n + 1, the last one escaping the quote itself: \"
    // comes out as \\\". Before any other character backslashes are literal and stay as they are,
    // so C:\my dir keeps its single one.
    out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, L'\\');
  out.push_back(L'"');
  return out;
}

// An errno where one says the same, else minus the code, so that the
// system's own message is the reason.
int errno_for_spawn(DWORD code) {
  if (const int e = errno_for_windows_error(code)) return e;
  if (code == ERROR_BAD_EXE_FORMAT) return ENOEXEC;
  // The result is never 0, which spawn_child's callers would take for success: code 0, or one too
  // large to negate as an int, becomes EIO. A negative result is turned back into the system's
  // code by descriptor_reason.
  return code > 0 && code <= 0x7fffffff ? -static_cast<int>(code) : EIO;
}

bool is_program(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
}  // namespace

std::string find_on_path(const std::string& name) {
  const std::wstring file = to_wide(name) + L".exe";
  std::wstring own(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, own.data(), static_cast<DWORD>(own.size()));
  // A return equal to the buffer's size means the path was cut short, so this program's own
  // directory is then left out of the search.
  if (n > 0 && n < own.size()) {
    own.resize(n);
    const size_t slash = own.find_last_of(L"\\/");
    const std::wstring beside = (slash == std::wstring::npos ? std::wstring(L".") : own.substr(0, slash)) + L"\\" + file;
    if (is_program(beside)) return from_wide(beside);
  }
  const wchar_t* path = _wgetenv(L"PATH");
  const std::wstring dirs = path ? path : L"";
  size_t start = 0;
  while (start < dirs.size()) {
    // With no further semicolon, find gives npos and min makes that the end of the string, so the
    // last entry needs no separator after it.
    const size_t semicolon = std::min(dirs.find(L';', start), dirs.size());
    std::wstring dir = dirs.substr(start, semicolon - start);
    // An entry of PATH may stand in quotes, which are not part of the directory's name.
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (!dir.empty()) {
      const std::wstring candidate = dir + (dir.back() == L'\\' || dir.back() == L'/' ? L"" : L"\\") + file;
      if (is_program(candidate)) return from_wide(candidate);
    }
    start = semicolon + 1;
  }
  return {};
}

// No renumbering is needed here: spawn_child passes duplicated handles, so one descriptor given to
// the child cannot overwrite another. `fd` keeps its number, and only a negative one is refused.
bool lift_descriptor(int& fd, int) { return fd >= 0; }

int spawn_child(ChildProcess& child, const std::vector<std::string>& args, const std::vector<ChildFd>& fds) {
  child = ChildProcess{};
  std::wstring command;
  // Windows takes one command line, not a vector, so the arguments are quoted and joined with
  // spaces for the child to split again.
  for (const std::string& a : args) command += (command.empty() ? L"" : L" ") + quoted(to_wide(a));
  HANDLE standard[3] = {nullptr, nullptr, nullptr};
  HANDLE nul = INVALID_HANDLE_VALUE;
  int failed = 0;
  for (const ChildFd& fd : fds) {
    if (fd.child < 0 || fd.child > 2) return EINVAL;
    HANDLE ours = INVALID_HANDLE_VALUE;
    if (fd.ours >= 0) {
      ours = reinterpret_cast<HANDLE>(::_get_osfhandle(fd.ours));
    } else {
      // NUL is opened at most once and serves each entry without a descriptor of ours; every such
      // entry gets its own duplicate below.
      if (nul == INVALID_HANDLE_VALUE) {
        SECURITY_ATTRIBUTES plain{sizeof plain, nullptr, FALSE};
        nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &plain,
                          OPEN_EXISTING, 0, nullptr);
      }
      ours = nul;
    }
    // The duplicate is inheritable (the TRUE) while our own handle stays as it was. The list below
    // accepts only inheritable handles.
    if (ours == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &standard[fd.child], 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      failed = errno_for_spawn(GetLastError());
      break;
    }
  }
  // Exactly these handles reach the child, whatever else is inheritable.
  std::vector<HANDLE> inherited;
  for (HANDLE h : standard)
    if (h) inherited.push_back(h);
  SIZE_T list_size = 0;
  // This first call is expected to fail; it only reports how many bytes the list needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_bytes(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  bool list_made = false;
  if (!failed) {
    // The list stores a pointer to the handles, not a copy, so `inherited` must stay alive and
    // unchanged until the list is deleted.
    list_made = InitializeProcThreadAttributeList(list, 1, 0, &list_size);
    if (!list_made || (!inherited.empty() && !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                                        inherited.data(),
                                                                        inherited.size() * sizeof(HANDLE), nullptr,
                                                                        nullptr)))
      failed = errno_for_spawn(GetLastError());
  }
  PROCESS_INFORMATION started{};
  if (!failed) {
    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = standard[0];
    info.StartupInfo.hStdOutput = standard[1];
    info.StartupInfo.hStdError = standard[2];
    info.lpAttributeList = list;
    const std::wstring program = to_wide(args.at(0));
    // CreateProcessW may write into the command line, hence the mutable buffer. Inheritance must
    // be TRUE for the handle list to work; the list then narrows it.
    if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                        CREATE_NEW_PROCESS_GROUP | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &info.StartupInfo, &started))
      failed = errno_for_spawn(GetLastError());
  }
  if (list_made) DeleteProcThreadAttributeList(list);
  // The child has its own copies by now. Keeping ours would hold the pipe's write end open, and
  // the reader would never see its end.
  for (HANDLE h : standard)
    if (h) CloseHandle(h);
  if (nul != INVALID_HANDLE_VALUE) CloseHandle(nul);
  if (failed) return failed;
  CloseHandle(started.hThread);
  // While this handle is open, the system does not give the process number to another process.
  child.handle = started.hProcess;
  child.pid = static_cast<int>(started.dwProcessId);
  return 0;
}

bool child_has_ended(const ChildProcess& child) { return has_ended(child); }

void reap_child(ChildProcess& child) {
  if (!child.handle) return;
  const HANDLE process = process_of(child);
  // A process still running is killed with exit code 1; one that has already ended keeps its own
  // code.
  if (WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, end_wait_ms);
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process, &code)) child.status = static_cast<int>(code);
  CloseHandle(process);
  child.handle = nullptr;
  child.pid = -1;
}

void end_child(ChildProcess& child) {
  if (!child.handle) return;
  // This must be asked before reaping, which clears the handle and would make any child look
  // ended.
  child.ended_by_us = !has_ended(child);
  reap_child(child);
}

long long child_cpu_ticks(const ChildProcess& child) {
  FILETIME created, exited, kernel, user;
  if (!child.handle || !GetProcessTimes(process_of(child), &created, &exited, &kernel, &user)) return -1;
  // FILETIME counts units of 100 nanoseconds, split into two 32-bit halves, so one second of CPU
  // time is 10,000,000 ticks here.
  const auto ticks = [](const FILETIME& t) {
    return static_cast<long long>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
  };
  return ticks(kernel) + ticks(user);
}

std::string child_end_reason(const ChildProcess& child) {
  // Status is a signed int, in which exception codes are negative; the cast back makes the
  // comparison below work.
  const auto code = static_cast<DWORD>(child.status);
  if (code == 0) return "";
  if (code >= first_exception_code) {
    char text[64];
    std::snprintf(text, sizeof text, "ended by exception 0x%08lX", static_cast<unsigned long>(code));
    return text;
  }
  return "exit status " + std::to_string(code);
}

// The word is the handle's value, valid only until the child is reaped. Take it again afterwards,
// when it is 0, since the system may reuse the old value for another object.
intptr_t crash_word_of(const ChildProcess& child) { return reinterpret_cast<intptr_t>(child.handle); }

void kill_child_at_once(intptr_t word) {
  if (word) TerminateProcess(reinterpret_cast<HANDLE>(word), 1);
}

long long open_files_limit() { return -1; }
std::string descriptor_reason(int error_number) {
  return error_number < 0 ? windows_error_text(static_cast<unsigned long>(-error_number)) : error_reason(error_number);
}
std::string open_files_limit_note() { return {}; }

namespace {
// Reads what `child` writes into `out` until the pipe is at its end and the
// child has ended, within `limit`, giving way to `interrupted`.
std::string read_until_ended(ChildProcess& child, HANDLE out, std::chrono::milliseconds limit, Interrupted interrupted,
                             std::string& failure) {
  std::string text;
  bool at_end = false;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    DWORD ready = 0;
    // A read on an empty pipe would block past the limit, so the loop first peeks at how much is
    // there. ERROR_BROKEN_PIPE means that every write end is closed, which is the normal end of
    // output.
    if (!at_end && !PeekNamedPipe(out, nullptr, 0, nullptr, &ready, nullptr)) {
      const DWORD code = GetLastError();
      if (code != ERROR_BROKEN_PIPE) {
        failure = "cannot read its output: " + windows_error_text(code);
        return text;
      }
      at_end = true;
    }
    if (ready > 0) {
      char buffer[4096];
      DWORD n = 0;
      // Asking for no more than is ready keeps the read from blocking: 10,000 waiting bytes are
      // taken as 4096, 4096 and 1808.
      if (!ReadFile(out, buffer, ready < sizeof buffer ? ready : sizeof buffer, &n, nullptr)) {
        const DWORD code = GetLastError();
        if (code != ERROR_BROKEN_PIPE) {
          failure = "cannot read its output: " + windows_error_text(code);
          return text;
        }
        at_end = true;
      }
      text.append(buffer, n);
      if (text.size() > child_output_limit) {
        failure = "it printed more than " + std::to_string(child_output_limit >> 20) + " MiB";
        return text;
      }
      // More may be waiting, so the pipe is peeked at again without a pause.
      continue;
    }
    if (at_end && has_ended(child)) {
      reap_child(child);
      return text;
    }
    // Ended with the pipe still open: something it started holds it.
    if (!at_end && has_ended(child)) {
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
    std::this_thread::sleep_for(poll_slice);
  }
}
}  // namespace

std::optional<std::string> output_of(const std::vector<std::string>& args, std::chrono::milliseconds limit,
                                     Interrupted interrupted, std::string& failure) {
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
    failure = "cannot make a pipe: " + windows_error_text(GetLastError());
    return std::nullopt;
  }
  // On success the descriptor owns write_end, and closing write_fd closes both. Only on failure
  // must the handle be closed by itself.
  int write_fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (write_fd < 0) {
    CloseHandle(write_end);
    CloseHandle(read_end);
    failure = "cannot make a pipe: " + error_reason(EMFILE);
    return std::nullopt;
  }
  ChildProcess child;
  const int failed = spawn_child(child, args, {{0, -1}, {1, write_fd}, {2, -1}});
  // Our write end has to go before reading starts, or the pipe would never report its end.
  close_and_forget(write_fd);
  if (failed) {
    CloseHandle(read_end);
    failure = "cannot start it: " + descriptor_reason(failed);
    return std::nullopt;
  }
  const std::string text = read_until_ended(child, read_end, limit, interrupted, failure);
  CloseHandle(read_end);
  // After an early stop the child may still be running and is ended here; if the reader has reaped
  // it already, this does nothing and the stored status stays.
  end_child(child);
  // `failure` must be empty when output_of is called, as leftover text would count as a failure.
  // It is checked before the exit code, so a timeout is reported as such and not as the exit
  // status 1 of the kill.
  if (!failure.empty()) return std::nullopt;
  const std::string reason = child_end_reason(child);
  if (!reason.empty()) {
    failure = reason;
    return std::nullopt;
  }
  return text;
}
