#pragma once
// One descriptor closed and forgotten: -1 after, so that closing it again
// (on another way out) does nothing.
void close_and_forget(int& fd);

#include <string>

// The reason for a failed call, as strerror gives it; a want of
// descriptors (EMFILE) names the open-files limit too, which is the cause.
std::string error_reason(int error_number);
