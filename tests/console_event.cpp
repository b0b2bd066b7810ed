// Sends a console's Ctrl+C or Ctrl+Break to a program, as a user at the
// console would, for the Windows checks:
//   console_event.exe c|break DELAY_MS PROGRAM [ARGUMENT...]
// It starts PROGRAM on its console (one of its own when it has none),
// waits DELAY_MS, sends the event
// and exits with PROGRAM's exit code (or 124 when it has not ended within
// a minute of the event, when it is ended).
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {
constexpr DWORD end_limit_ms = 60000;
constexpr int timed_out = 124;

// One argument as the C library reads it back.
std::wstring quoted(const wchar_t* arg) {
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (const wchar_t* c = arg; *c; ++c) {
    if (*c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(*c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(*c);
  }
  out.append(2 * backslashes, L'\\');
  return out + L"\"";
}

BOOL WINAPI take_quietly(DWORD) { return TRUE; }
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 4 || (std::wcscmp(argv[1], L"c") != 0 && std::wcscmp(argv[1], L"break") != 0)) {
    std::fprintf(stderr, "usage: console_event c|break DELAY_MS PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  const bool ctrl_c = std::wcscmp(argv[1], L"c") == 0;
  // A console of our own where we were started without one (from a pipe).
  DWORD mode = 0;
  if (!GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
    FreeConsole();
    if (!AllocConsole()) std::fprintf(stderr, "console_event: no console: error %lu\n", GetLastError());
  }
  const DWORD delay = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  std::wstring command;
  for (int i = 3; i < argc; ++i) command += (command.empty() ? L"" : L" ") + quoted(argv[i]);
  // The event goes to every program on the console (wine sends none to a
  // group alone), so the program shares ours, and we take ours quietly.
  STARTUPINFOW info{};
  info.cb = sizeof info;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &info, &started)) {
    std::fprintf(stderr, "console_event: cannot start the program: error %lu\n", GetLastError());
    return 2;
  }
  CloseHandle(started.hThread);
  SetConsoleCtrlHandler(take_quietly, TRUE);
  if (WaitForSingleObject(started.hProcess, delay) == WAIT_TIMEOUT &&
      !GenerateConsoleCtrlEvent(ctrl_c ? CTRL_C_EVENT : CTRL_BREAK_EVENT, 0))
    std::fprintf(stderr, "console_event: cannot send the event: error %lu\n", GetLastError());
  int code = timed_out;
  if (WaitForSingleObject(started.hProcess, end_limit_ms) == WAIT_OBJECT_0) {
    DWORD exit_code = 0;
    GetExitCodeProcess(started.hProcess, &exit_code);
    code = static_cast<int>(exit_code);
  } else {
    TerminateProcess(started.hProcess, timed_out);
  }
  CloseHandle(started.hProcess);
  return code;
}
