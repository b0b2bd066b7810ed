#include "app/library_chatter.h"

// SDL and the system's display and sound libraries on Windows report
// through the debugger's channel (OutputDebugString), not standard error:
// there is nothing to hold back, and standard error stays as it is.
void hold_library_chatter(LibraryChatter&) {}

std::string held_library_chatter(const LibraryChatter&) { return {}; }

void release_library_chatter(LibraryChatter&, bool) {}
