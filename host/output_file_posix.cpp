#include "host/output_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/random.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>

#include "host/child_process.h"
#include "host/descriptor.h"
#include "host/made_entry.h"

namespace fs = std::filesystem;

namespace {
constexpr int max_link_hops = 40;  // as the kernel's own limit on symlinks
constexpr int random_letters = 6;
constexpr int tries_for_a_free_name = 100;

// The folder a dump is making under a hidden name, and that hidden folder.
struct FolderStandIn {
  std::string folder;
  int dir_fd = -1;
};
FolderStandIn stand_in;

// The name with every symbolic link followed, also a link to a file that
// does not exist yet (the file to create is where it points).
std::string follow_links(const std::string& path) {
  std::string name = path;
  for (int hop = 0; hop < max_link_hops; ++hop) {
    struct stat st {};
    if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink(name.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) break;
    const fs::path link(std::string(buffer, static_cast<size_t>(n)));
    name = link.is_absolute() ? link.string() : (fs::path(name).parent_path() / link).string();
  }
  return name;
}

void close_descriptor(int& fd) {
  if (fd >= 0 && fd != STDOUT_FILENO) ::close(fd);
  fd = -1;
}

// The kernel's rule for links (fs.protected_symlinks): in a folder that is
// sticky and world-writable, a link is followed only by its owner or when
// the folder's owner owns it.
bool may_follow_link(int dir_fd, const struct stat& link) {
  struct stat dir {};
  if (::fstat(dir_fd, &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

// Splits a name into its folder and its last part; false when the last
// part is no name of a file ("x/", "..").
bool split_name(const std::string& path, std::string& folder, std::string& name) {
  const fs::path p(path);
  name = p.filename().string();
  folder = p.parent_path().string();
  if (folder.empty()) folder = p.is_absolute() ? "/" : ".";
  return !name.empty() && name != "." && name != "..";
}

// A free name made from `pattern`'s last six X; false after a run of taken
// names (errno EEXIST) or another failure (errno set) of `make`.
template <typename Make>
bool make_with_free_name(std::string& pattern, Make make) {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int attempt = 0; attempt < tries_for_a_free_name; ++attempt) {
    unsigned char random[random_letters];
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return false;
    for (int i = 0; i < random_letters; ++i)
      pattern[pattern.size() - random_letters + i] = letters[random[i] % (sizeof letters - 1)];
    if (make(pattern)) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

// Opens a device, FIFO or standard output to write straight through.
// `own_fd`: a descriptor of ours the name stands for ("-", /dev/fd/N).
bool open_through(OutputFile& file, const struct stat& st, Seeking seeking, bool kernel_link, int own_fd,
                  std::string& error) {
  if (seeking == Seeking::needed && !S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode) && !S_ISBLK(st.st_mode)) {
    error = write_error(file.path, "this format needs a file it can seek in, not a pipe");
    return false;
  }
  if (own_fd >= 0) {
    // A format that goes back to its header writes it at the file's start:
    // a descriptor into a file must begin there, and not append, or what
    // the file held before would be overwritten or the header lost.
    if (seeking == Seeking::needed && S_ISREG(st.st_mode)) {
      const int flags = ::fcntl(own_fd, F_GETFL);
      if (flags < 0 || (flags & O_APPEND) || ::lseek(own_fd, 0, SEEK_CUR) != 0) {
        error = write_error(file.path, std::string("this format fills in its header at the end: ") +
                                           (own_fd == STDOUT_FILENO ? "standard output" : "the descriptor") +
                                           " must be a file written from its start, not appended to");
        return false;
      }
    }
    file.fd = own_fd == STDOUT_FILENO ? own_fd : ::fcntl(own_fd, F_DUPFD_CLOEXEC, 3);
    if (file.fd < 0) {
      error = write_error(file.path, errno);
      return false;
    }
  } else {
    // Only a link of /proc's is left to follow: any other was followed
    // under the rule, and one put in its place since is not.
    file.fd = ::openat(file.dir_fd, file.name.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (kernel_link ? 0 : O_NOFOLLOW));
    if (file.fd < 0) {
      error = write_error(file.path, errno);
      return false;
    }
  }
  // Every output is binary: on a terminal it would show as noise and could
  // work the terminal's own controls.
  if (::isatty(file.fd)) {
    error = write_error(file.path, "it is a terminal; send it to a file or a pipe");
    close_descriptor(file.fd);
    return false;
  }
  file.through = true;
  return true;
}

// The mode, owner and group the finished file is to have: those of the
// file it replaces, or else what any new file gets.
void note_final_status(OutputFile& file, const struct stat* replaced) {
  if (replaced) {
    file.mode = replaced->st_mode & 07777;
    file.keeps_owner = replaced->st_uid != ::geteuid() || replaced->st_gid != ::getegid();
    file.uid = replaced->st_uid;
    file.gid = replaced->st_gid;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    file.mode = 0666 & ~mask;
    file.keeps_owner = false;
  }
}

// Whether a failure to make an unnamed file says the folder's file system
// takes none.
bool no_unnamed_files(int error_number) {
  return error_number == EOPNOTSUPP || error_number == EISDIR || error_number == EINVAL || error_number == ENOENT;
}

// Creates the file written in the output's folder: an unnamed one, or,
// where the file system takes none, a hidden one, noted for removal. Only
// its writer may open it until it is complete.
bool open_temporary(OutputFile& file, const struct stat* replaced, std::string& error) {
  note_final_status(file, replaced);
  // Readable too: a WAV that becomes RF64 reads back what it holds.
  int fd = ::openat(file.dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd >= 0) {
    file.fd = fd;
    file.unnamed = true;
    return true;
  }
  if (!no_unnamed_files(errno)) {
    error = write_error(file.path, errno);
    return false;
  }
  std::string name = hidden_name_for(file.dir_fd, file.name);
  const bool made = make_with_free_name(name, [&](const std::string& candidate) {
    fd = ::openat(file.dir_fd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, 0600);
    return fd >= 0;
  });
  struct stat st {};
  if (!made || ::fstat(fd, &st) != 0) {
    error = write_error(file.path, errno);
    if (made) {
      ::unlinkat(file.dir_fd, name.c_str(), 0);
      ::close(fd);
    }
    return false;
  }
  file.fd = fd;
  file.temporary_name = name;
  file.made_slot = note_made_entry(file.dir_fd, file.temporary_name.c_str(), st);
  return true;
}

// Gives the complete file the mode, owner and group it is to have. The
// owner first: a change of owner clears the set-id bits the mode then puts
// back. Only root may give a file away; a user's own file keeps its group
// where the user is in it.
bool give_final_status(OutputFile& file, std::string& error) {
  if (file.keeps_owner && ::fchown(file.fd, file.uid, file.gid) != 0 && ::geteuid() == 0) {
    error = write_error(file.path, errno);
    return false;
  }
  if (::fchmod(file.fd, file.mode) != 0) {
    error = write_error(file.path, errno);
    return false;
  }
  return true;
}

// Gives the unnamed file a hidden name in its folder, noted for removal
// until it is renamed.
bool link_unnamed(OutputFile& file, std::string& error) {
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) {
    error = write_error(file.path, errno);
    return false;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(file.fd);
  std::string name = hidden_name_for(file.dir_fd, file.name);
  const bool made = make_with_free_name(name, [&](const std::string& candidate) {
    if (::linkat(AT_FDCWD, self.c_str(), file.dir_fd, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    // Without /proc, only a privileged process links a descriptor.
    return errno == ENOENT && ::linkat(file.fd, "", file.dir_fd, candidate.c_str(), AT_EMPTY_PATH) == 0;
  });
  if (!made) {
    error = write_error(file.path, errno);
    return false;
  }
  file.unnamed = false;
  file.temporary_name = name;
  file.made_slot = note_made_entry(file.dir_fd, file.temporary_name.c_str(), st);
  return true;
}
}  // namespace

std::string resolved_output_path(const std::string& path) {
  if (path.empty()) return {};
  std::string name = path;
  // A pipe or socket that no path names (reached through /proc's links, as
  // /dev/stdout is) goes by the name the kernel gives it, as "-" does.
  struct stat st {};
  std::error_code missing;
  if (path != "-" && ::stat(path.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) &&
      !fs::exists(follow_links(path), missing))
    return (S_ISFIFO(st.st_mode) ? "pipe:[" : "socket:[") + std::to_string(st.st_ino) + "]";
  if (path == "-") {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/fd/1", buffer, sizeof buffer - 1);
    if (n <= 0) return {};
    name.assign(buffer, static_cast<size_t>(n));
    if (name.empty() || name[0] != '/') return name;  // a pipe or socket: only itself
  }
  std::error_code ec;
  const fs::path full = fs::weakly_canonical(fs::absolute(follow_links(name), ec), ec);
  return ec ? std::string() : full.string();
}

namespace {
bool on_proc(int fd) {
  struct statfs fs_of {};
  return ::fstatfs(fd, &fs_of) == 0 && fs_of.f_type == PROC_SUPER_MAGIC;
}

// The parts of a path, in order; empty ones and "." left out.
std::deque<std::string> parts_of(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

// The number of one of this process's open descriptors that `name` in the
// /proc folder `dir_fd` stands for (/proc/self/fd/N), or -1.
int own_descriptor(int dir_fd, const std::string& name) {
  struct stat here {}, ours {};
  if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos || name.size() > 9) return -1;
  if (::fstat(dir_fd, &here) != 0 || ::stat("/proc/self/fd", &ours) != 0) return -1;
  const bool process_fds = here.st_dev == ours.st_dev && here.st_ino == ours.st_ino;
  struct stat thread_fds {};
  const bool thread_own = ::stat("/proc/thread-self/fd", &thread_fds) == 0 && here.st_dev == thread_fds.st_dev &&
                          here.st_ino == thread_fds.st_ino;
  if (!process_fds && !thread_own) return -1;
  const int fd = std::stoi(name);
  return ::fcntl(fd, F_GETFD) >= 0 ? fd : -1;
}

int open_start(int start, bool absolute) {
  if (absolute) return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (start == AT_FDCWD) return ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  return ::fcntl(start, F_DUPFD_CLOEXEC, 0);
}

// Replaces `fd` with `next` (closing it), keeping errno.
void step_to(int& fd, int next) {
  const int saved = errno;
  ::close(fd);
  fd = next;
  errno = saved;
}
}  // namespace

int open_folder_by_rule(int start, const std::string& path, std::vector<MadeFolder>* made) {
  std::deque<std::string> parts = parts_of(path);
  int fd = open_start(start, path.starts_with("/"));
  int hops = 0;
  bool failed = false;
  while (fd >= 0 && !parts.empty() && !failed) {
    const std::string part = parts.front();
    struct stat st {};
    if (::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT || !made) {
        failed = true;
        continue;
      }
      if (::mkdirat(fd, part.c_str(), 0777) != 0) {
        if (errno == EEXIST) continue;  // made meanwhile: looked at again
        failed = true;
        continue;
      }
      MadeFolder folder{::fcntl(fd, F_DUPFD_CLOEXEC, 0), part};
      if (folder.parent_fd >= 0 && ::fstatat(fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        folder.slot = note_made_entry(folder.parent_fd, part.c_str(), st);
      made->push_back(folder);
      continue;
    }
    parts.pop_front();
    if (S_ISLNK(st.st_mode)) {
      if (++hops > max_link_hops) {
        errno = ELOOP;
        failed = true;
        continue;
      }
      // /proc's own links (/proc/self, /dev/fd/N) lead where the kernel says.
      if (on_proc(fd)) {
        step_to(fd, ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        continue;
      }
      if (!may_follow_link(fd, st)) {
        errno = EACCES;
        failed = true;
        continue;
      }
      char buffer[PATH_MAX];
      const ssize_t n = ::readlinkat(fd, part.c_str(), buffer, sizeof buffer - 1);
      if (n <= 0) {
        failed = true;
        continue;
      }
      const std::string link(buffer, static_cast<size_t>(n));
      std::deque<std::string> more = parts_of(link);
      parts.insert(parts.begin(), more.begin(), more.end());
      // A relative link is read from the folder that holds it.
      if (link.starts_with("/")) step_to(fd, open_start(AT_FDCWD, true));
      continue;
    }
    if (!S_ISDIR(st.st_mode)) {
      errno = ENOTDIR;
      failed = true;
      continue;
    }
    step_to(fd, ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (fd >= 0 && failed) step_to(fd, -1);
  return fd;
}

bool find_output_place(const std::string& path, OutputPlace& place) {
  place = OutputPlace{};
  std::string folder, name;
  if (!split_name(path, folder, name)) {
    errno = EISDIR;
    return false;
  }
  int dir_fd = open_folder_by_rule(AT_FDCWD, folder);
  for (int hop = 0; dir_fd >= 0; ++hop) {
    struct stat st {};
    const bool there = ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!there && errno != ENOENT) break;
    if (!there || !S_ISLNK(st.st_mode)) {
      place = {dir_fd, name};
      return true;
    }
    if (hop == max_link_hops) {
      errno = ELOOP;
      break;
    }
    if (!may_follow_link(dir_fd, st)) {
      errno = EACCES;
      break;
    }
    char buffer[PATH_MAX];
    const ssize_t n = ::readlinkat(dir_fd, name.c_str(), buffer, sizeof buffer - 1);
    if (n <= 0) break;
    const std::string link(buffer, static_cast<size_t>(n));
    if (on_proc(dir_fd)) {
      // One of our own descriptors is that descriptor, whatever it leads to.
      const int own = own_descriptor(dir_fd, name);
      if (own >= 0 || !link.starts_with("/")) {
        place = {dir_fd, name, true, own};
        return true;
      }
    }
    if (!split_name(link, folder, name)) {
      errno = EISDIR;
      break;
    }
    // A relative link is read from the folder that holds it.
    step_to(dir_fd, open_folder_by_rule(dir_fd, folder));
  }
  const int saved = errno;
  if (dir_fd >= 0) ::close(dir_fd);
  errno = saved;
  return false;
}

std::string hidden_name_for(int dir_fd, const std::string& name) {
  long longest = ::fpathconf(dir_fd, _PC_NAME_MAX);
  if (longest <= 0) longest = NAME_MAX;
  return hidden_name_within(name, static_cast<size_t>(longest));
}

void stand_in_for_folder(const std::string& folder, int dir_fd) { stand_in = {dir_fd >= 0 ? folder : "", dir_fd}; }

bool open_output_file(OutputFile& file, const std::string& path, Seeking seeking, std::string& error) {
  file = OutputFile{};
  file.path = path;
  if (path.empty() || (path != "-" && fs::path(path).filename().empty())) {
    error = write_error(path, "not a file name");
    return false;
  }
  struct stat st {};
  if (path == "-") {
    if (::fstat(STDOUT_FILENO, &st) != 0) {
      error = write_error(path, errno);
      return false;
    }
    return open_through(file, st, seeking, false, STDOUT_FILENO, error);
  }
  // Inside a folder a dump is still making: into its hidden stand-in.
  OutputPlace place;
  if (stand_in.dir_fd >= 0 && fs::path(resolved_output_path(path)).parent_path() == stand_in.folder) {
    place = {::fcntl(stand_in.dir_fd, F_DUPFD_CLOEXEC, 0), fs::path(resolved_output_path(path)).filename().string()};
    if (place.dir_fd < 0) {
      error = write_error(path, errno);
      return false;
    }
  } else if (!find_output_place(path, place)) {
    error = write_error(path, errno == EISDIR ? std::string("not a file name") : error_reason(errno));
    return false;
  }
  file.dir_fd = place.dir_fd;
  file.name = place.name;
  // A descriptor of ours is written through, whatever it leads to, as "-".
  if (place.own_fd >= 0) {
    if (::fstat(place.own_fd, &st) == 0 && !S_ISDIR(st.st_mode)) {
      file.target = path;
      if (open_through(file, st, seeking, true, place.own_fd, error)) return true;
    } else {
      error = write_error(path, S_ISDIR(st.st_mode) ? std::string("that is a directory") : error_reason(errno));
    }
    abandon_output_file(file);
    return false;
  }
  if (::fstatat(file.dir_fd, file.name.c_str(), &st, 0) == 0) {
    // Anything but a file or a folder (a device, a FIFO, or through /proc's
    // links such as /dev/stdout and /dev/fd/N a pipe) is written through.
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      file.target = path;
      if (open_through(file, st, seeking, place.kernel_link, place.own_fd, error)) return true;
      abandon_output_file(file);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      error = write_error(path, "that is a directory");
      abandon_output_file(file);
      return false;
    }
    // A file the writer may not write is refused, as the shell's `>` does.
    if (::faccessat(file.dir_fd, file.name.c_str(), W_OK, AT_EACCESS) != 0) {
      error = write_error(path, errno);
      abandon_output_file(file);
      return false;
    }
    return open_temporary(file, &st, error);
  }
  if (errno != ENOENT) {
    error = write_error(path, errno);
    abandon_output_file(file);
    return false;
  }
  return open_temporary(file, nullptr, error);
}

bool open_output_in_folder(OutputFile& file, int dir_fd, const std::string& name, const std::string& path,
                           std::string& error) {
  file = OutputFile{};
  file.path = path;
  file.fd = ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (file.fd < 0) {
    error = write_error(path, errno);
    return false;
  }
  file.dir_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (file.dir_fd < 0) {
    error = write_error(path, errno);
    ::close(file.fd);
    ::unlinkat(dir_fd, name.c_str(), 0);
    file.fd = -1;
    return false;
  }
  // Until finished it is unfinished: abandoning it removes it.
  file.name = file.temporary_name = name;
  return true;
}

bool open_temporary_beside(const OutputFile& file, OutputFile& fresh, std::string& error) {
  fresh = OutputFile{};
  fresh.path = file.path;
  fresh.name = file.name;
  if (file.through || file.fd < 0 || (fresh.dir_fd = ::fcntl(file.dir_fd, F_DUPFD_CLOEXEC, 0)) < 0) {
    error = write_error(file.path, file.through ? EINVAL : errno);
    fresh = OutputFile{};
    return false;
  }
  if (!open_temporary(fresh, nullptr, error)) {
    close_and_forget(fresh.dir_fd);
    return false;
  }
  fresh.mode = file.mode;
  fresh.keeps_owner = file.keeps_owner;
  fresh.uid = file.uid;
  fresh.gid = file.gid;
  return true;
}

bool write_output(OutputFile& file, const void* bytes, size_t size, std::string& error) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(file.fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = write_error(file.path, n < 0 ? errno : ENOSPC);
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool finish_output_file(OutputFile& file, std::string& error) {
  if (file.through) {
    close_descriptor(file.fd);
    close_and_forget(file.dir_fd);
    return true;
  }
  // A dump's own file: its folder is the dump's, and goes with it.
  if (!file.unnamed && file.temporary_name == file.name && file.made_slot < 0) {
    const bool closed = file.fd < 0 || ::close(file.fd) == 0;
    if (!closed) error = write_error(file.path, errno);
    file.fd = -1;
    if (!closed) {
      abandon_output_file(file);
      return false;
    }
    file.temporary_name.clear();
    close_and_forget(file.dir_fd);
    return true;
  }
  bool done = file.fd >= 0 && give_final_status(file, error) && (!file.unnamed || link_unnamed(file, error));
  if (done && ::close(file.fd) != 0) {
    error = write_error(file.path, errno);
    done = false;
  }
  file.fd = done ? -1 : file.fd;
  if (done && ::renameat(file.dir_fd, file.temporary_name.c_str(), file.dir_fd, file.name.c_str()) != 0) {
    error = write_error(file.path, errno);
    done = false;
  }
  if (!done) {
    abandon_output_file(file);
    return false;
  }
  forget_made_entry(file.made_slot);
  file.temporary_name.clear();
  close_and_forget(file.dir_fd);
  return true;
}

void abandon_output_file(OutputFile& file) {
  close_descriptor(file.fd);
  // A dump's own file is unlinked from the dump's folder, which only we
  // may change; a named temporary only while it is still ours.
  if (file.made_slot >= 0)
    remove_made_entry(file.made_slot);
  else if (file.dir_fd >= 0 && !file.temporary_name.empty())
    ::unlinkat(file.dir_fd, file.temporary_name.c_str(), 0);
  file.temporary_name.clear();
  file.unnamed = false;
  close_and_forget(file.dir_fd);
}

bool output_for_child(OutputFile& file, int highest_child_fd, OutputForChild& out, std::string& error) {
  if (!lift_descriptor(file.fd, highest_child_fd)) {
    error = descriptor_reason(errno);
    return false;
  }
  out = {file.fd, file.through ? std::string() : std::string("/proc/self/fd/1")};
  return true;
}
