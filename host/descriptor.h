#pragma once
// One descriptor closed and forgotten: -1 after, so that closing it again
// (on another way out) does nothing.
void close_and_forget(int& fd);
