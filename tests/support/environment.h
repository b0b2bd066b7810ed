#pragma once
// Setting and clearing an environment variable for a test, on POSIX and
// on Windows (which has _putenv_s, where an empty value clears it).
#include <cstdlib>

inline int set_environment(const char* name, const char* value) {
#ifdef _WIN32
  return ::_putenv_s(name, value);
#else
  return ::setenv(name, value, 1);
#endif
}

inline int unset_environment(const char* name) {
#ifdef _WIN32
  return ::_putenv_s(name, "");
#else
  return ::unsetenv(name);
#endif
}
