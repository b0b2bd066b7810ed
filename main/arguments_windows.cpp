#include <windows.h>

#include <shellapi.h>

#include "host/wide_text.h"
#include "main/arguments.h"

std::vector<std::string> program_arguments(int, char**) {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return args;
  for (int i = 1; i < count; ++i) args.push_back(from_wide(wide[i]));
  LocalFree(wide);
  return args;
}

// A console shows escape codes only in its virtual-terminal mode (Windows
// 10 on), and UTF-8 only in that code page; without them the end screen
// would print as noise, so it is printed only where both are set.
bool stdout_takes_ansi() {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  if (GetFileType(out) != FILE_TYPE_CHAR || !GetConsoleMode(out, &mode)) return false;
  return SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT) &&
         SetConsoleOutputCP(CP_UTF8);
}
