#include <windows.h>

#include "terminal_draw/terminal_caps.h"

// A console is a terminal; its code page stands for the locale's
// character set (65001: UTF-8).
void read_terminal_system(TerminalEnvironment& e) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  e.stdout_is_terminal = GetFileType(out) == FILE_TYPE_CHAR && GetConsoleMode(out, &mode);
  e.codeset = GetConsoleOutputCP() == CP_UTF8 ? "UTF-8" : "";
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (e.stdout_is_terminal && GetConsoleScreenBufferInfo(out, &info))
    e.window_columns = info.srWindow.Right - info.srWindow.Left + 1;
}
