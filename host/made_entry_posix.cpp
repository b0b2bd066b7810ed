#include "host/made_entry.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>

#include "host/signals.h"

namespace {
constexpr int entry_slots = 32;
constexpr size_t longest_name = 256;

// A handler reads the slots while the run changes them: a slot is taken
// by its atomic flag, its fields written before the flag is set.
struct MadeEntry {
  std::atomic<bool> used{false};
  int dir_fd = -1;
  int contents_fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  bool folder = false;
  char name[longest_name] = {};
};
MadeEntry entries[entry_slots];
std::atomic<bool> hook_added{false};

bool still_ours(const MadeEntry& e) {
  struct stat now {};
  return ::fstatat(e.dir_fd, e.name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == e.dev && now.st_ino == e.ino;
}

// The files in a folder we made and alone may change, through its
// descriptor; getdents64 and unlinkat, as a signal's handler may call.
void empty_folder(int fd) {
  alignas(8) char buffer[4096];
  for (int pass = 0; pass < 1000; ++pass) {
    ::lseek(fd, 0, SEEK_SET);
    bool removed = false;
    long n;
    while ((n = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0) {
      for (long at = 0; at < n;) {
        struct Dirent64 {
          uint64_t ino;
          int64_t off;
          unsigned short reclen;
          unsigned char type;
          char name[1];
        };
        const auto* d = reinterpret_cast<const Dirent64*>(buffer + at);
        at += d->reclen;
        if (std::strcmp(d->name, ".") == 0 || std::strcmp(d->name, "..") == 0) continue;
        if (::unlinkat(fd, d->name, 0) == 0) removed = true;
      }
    }
    if (!removed) return;
  }
}

void remove_entry(MadeEntry& e) {
  if (e.contents_fd >= 0) empty_folder(e.contents_fd);
  if (still_ours(e)) ::unlinkat(e.dir_fd, e.name, e.folder ? AT_REMOVEDIR : 0);
}

void on_crash(void*) { remove_made_entries(); }
}  // namespace

int note_made_entry(int dir_fd, const char* name, const struct stat& st, int contents_fd) {
  if (std::strlen(name) >= longest_name) return -1;
  if (!hook_added.exchange(true)) add_crash_hook(on_crash, nullptr);
  for (int i = 0; i < entry_slots; ++i) {
    MadeEntry& e = entries[i];
    if (e.used.load()) continue;
    e.dir_fd = dir_fd;
    e.contents_fd = contents_fd;
    e.dev = st.st_dev;
    e.ino = st.st_ino;
    e.folder = S_ISDIR(st.st_mode);
    std::strcpy(e.name, name);
    e.used.store(true);
    return i;
  }
  return -1;
}

void forget_made_entry(int& slot) {
  if (slot >= 0 && slot < entry_slots) entries[slot].used.store(false);
  slot = -1;
}

void remove_made_entry(int& slot) {
  if (slot >= 0 && slot < entry_slots && entries[slot].used.load()) {
    remove_entry(entries[slot]);
    entries[slot].used.store(false);
  }
  slot = -1;
}

void remove_made_entries() {
  // Twice: a folder made to hold another empties only once that one goes.
  for (int pass = 0; pass < 2; ++pass)
    for (int i = entry_slots; i-- > 0;)
      if (entries[i].used.load()) remove_entry(entries[i]);
  for (MadeEntry& e : entries) e.used.store(false);
}
