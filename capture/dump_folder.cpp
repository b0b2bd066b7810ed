#include "capture/dump_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "host/descriptor.h"
#include "host/made_entry.h"

namespace fs = std::filesystem;

namespace {
constexpr int tries_for_a_free_name = 100;

// The names in a folder, "." and ".." left out; false with errno set.
bool names_in(int parent_fd, const std::string& name, std::vector<std::string>& names) {
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string n = entry->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  const int saved = errno;
  ::closedir(dir);
  errno = saved;
  return saved == 0;
}

// Removes what the previous dump held, now under the hidden name once
// exchanged for the new one: only that folder (the same device and inode
// as it was found), only the files of a dump it held, never through a link.
void remove_previous_dump(DumpFolder& dump) {
  const int fd = ::openat(dump.parent_fd, dump.hidden.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat st {};
  if (fd < 0) return;
  if (::fstat(fd, &st) == 0 && st.st_dev == dump.replaced_dev && st.st_ino == dump.replaced_ino) {
    for (const std::string& n : dump.replaced_names) {
      struct stat file {};
      if (::fstatat(fd, n.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode)) ::unlinkat(fd, n.c_str(), 0);
    }
    struct stat now {};
    if (::fstatat(dump.parent_fd, dump.hidden.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == st.st_dev &&
        now.st_ino == st.st_ino)
      ::unlinkat(dump.parent_fd, dump.hidden.c_str(), AT_REMOVEDIR);
  }
  ::close(fd);
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// The dump refuses before the run what it could not replace at the end.
// The names found are kept: only those go with the previous dump.
std::string refusal(int parent_fd, const std::string& name, const struct stat& st,
                    const std::vector<std::string>& also, std::vector<std::string>& names) {
  if (!S_ISDIR(st.st_mode)) return std::strerror(ENOTDIR);
  struct stat parent {}, here {};
  if (::fstat(parent_fd, &parent) == 0 && parent.st_dev != st.st_dev)
    return "it is a mount point; name a folder inside it";
  if (::stat(".", &here) == 0 && here.st_dev == st.st_dev && here.st_ino == st.st_ino)
    return "it is the current folder; name a new folder for the dump";
  if (!names_in(parent_fd, name, names)) return error_reason(errno);
  // A dump's files are plain files: a link, a device or a FIFO under one
  // of its names is someone else's, and would not go with the dump.
  const int fd = ::openat(parent_fd, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error_reason(errno);
  std::string foreign;
  for (const std::string& n : names) {
    struct stat file {};
    const bool ours = (is_dump_file_name(n) || std::find(also.begin(), also.end(), n) != also.end()) &&
                      ::fstatat(fd, n.c_str(), &file, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(file.st_mode);
    if (!ours && foreign.empty()) foreign = n;
  }
  ::close(fd);
  if (!foreign.empty())
    return "the folder holds " + in_quotes(foreign) +
           ", which is not a dump's; a dump goes into a new or empty folder, or replaces a dump";
  return {};
}
}  // namespace

bool is_dump_file_name(const std::string& name) {
  if (name == "endscreen.bin" || name == "endscreen.png") return true;
  if (name.size() <= 10 || !name.starts_with("frame-") || !name.ends_with(".png")) return false;
  const std::string digits = name.substr(6, name.size() - 10);
  return digits.size() >= 6 && digits.find_first_not_of("0123456789") == std::string::npos &&
         (digits.size() == 6 || digits[0] != '0');
}

namespace {
// The folders that are to hold the dump, made now as `mkdir -p` would,
// every link on the way under the sticky-folder rule; the ones made are
// noted, to go again when the run does not end well.
bool make_parent_folders(DumpFolder& dump, const std::string& name, std::string& reason) {
  const std::string parent = fs::path(name).parent_path().string();
  if (parent.empty()) return true;
  const int fd = open_folder_by_rule(AT_FDCWD, parent, &dump.made_parents);
  if (fd < 0) {
    reason = error_reason(errno);
    return false;
  }
  ::close(fd);
  return true;
}

// The folder the dump goes into, held open, and what stands under its name
// now: nothing, or a previous dump that it may replace (`replaced` then
// holds that folder's status).
bool check_dump_place(DumpFolder& dump, const std::string& name, const std::vector<std::string>& also,
                      struct stat& replaced, std::string& reason) {
  OutputPlace place;
  if (!find_output_place(name, place)) {
    reason = errno == EISDIR ? std::string("not a folder name") : error_reason(errno);
    return false;
  }
  dump.parent_fd = place.dir_fd;
  dump.name = place.name;
  dump.resolved = resolved_output_path(name);
  std::vector<std::string> others;
  for (const std::string& file : also)
    if (!file.empty() && fs::path(file).parent_path() == dump.resolved) others.push_back(fs::path(file).filename());
  if (::fstatat(dump.parent_fd, dump.name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0) {
    reason = refusal(dump.parent_fd, dump.name, replaced, others, dump.replaced_names);
    dump.replaces = reason.empty();
    dump.replaced_dev = replaced.st_dev;
    dump.replaced_ino = replaced.st_ino;
    return dump.replaces;
  }
  if (errno == ENOENT) return true;
  reason = error_reason(errno);
  return false;
}

// The hidden folder the dump is written into, under a free name, ours
// alone until complete; one that replaces a folder is given that folder's
// mode, owner and group at the end, as a file is.
bool make_hidden_folder(DumpFolder& dump, const struct stat& replaced, std::string& reason) {
  std::string hidden = hidden_name_for(dump.parent_fd, dump.name);
  std::random_device random;
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  int made = -1;
  for (int attempt = 0; attempt < tries_for_a_free_name; ++attempt) {
    for (size_t i = hidden.size() - 6; i < hidden.size(); ++i) hidden[i] = letters[random() % (sizeof letters - 1)];
    made = ::mkdirat(dump.parent_fd, hidden.c_str(), 0700);
    if (made == 0 || errno != EEXIST) break;
  }
  if (made != 0) {
    reason = error_reason(errno);
    return false;
  }
  dump.hidden = hidden;
  // Noted at once, so that it goes on any way out; the folder opened must
  // be the one made: ours, and only ours to change.
  struct stat made_st {}, st {};
  if (::fstatat(dump.parent_fd, hidden.c_str(), &made_st, AT_SYMLINK_NOFOLLOW) != 0) {
    reason = error_reason(errno);
    return false;
  }
  dump.hidden_slot = note_made_entry(dump.parent_fd, dump.hidden.c_str(), made_st);
  dump.fd = ::openat(dump.parent_fd, hidden.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dump.fd < 0 || ::fstat(dump.fd, &st) != 0) {
    reason = error_reason(errno);
    return false;
  }
  if (st.st_dev != made_st.st_dev || st.st_ino != made_st.st_ino || st.st_uid != ::geteuid() ||
      (st.st_mode & 077) != 0) {
    reason = "its hidden folder was replaced while it was made";
    return false;
  }
  // From now on what it holds goes with it.
  forget_made_entry(dump.hidden_slot);
  dump.hidden_slot = note_made_entry(dump.parent_fd, dump.hidden.c_str(), st, dump.fd);
  if (dump.replaces) {
    dump.mode = replaced.st_mode & 07777;
    dump.keeps_owner = replaced.st_uid != ::geteuid() || replaced.st_gid != ::getegid();
    dump.uid = replaced.st_uid;
    dump.gid = replaced.st_gid;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    dump.mode = 0777 & ~mask;
  }
  return true;
}

// Gives the complete dump its mode, owner and group.
bool give_final_status(DumpFolder& dump) {
  if (dump.keeps_owner && ::fchown(dump.fd, dump.uid, dump.gid) != 0 && ::geteuid() == 0) return false;
  return ::fchmod(dump.fd, dump.mode) == 0;
}

// Whether the hidden name is still the folder we made.
bool hidden_is_ours(const DumpFolder& dump) {
  struct stat mine {}, there {};
  return ::fstat(dump.fd, &mine) == 0 &&
         ::fstatat(dump.parent_fd, dump.hidden.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         mine.st_dev == there.st_dev && mine.st_ino == there.st_ino;
}
}  // namespace

bool open_dump(DumpFolder& dump, const std::string& path, const std::vector<std::string>& also, std::string& error) {
  dump = DumpFolder{};
  dump.path = path;
  std::string name = without_trailing_slashes(path);
  // "." and ".." name the folders they stand for.
  const std::string last = fs::path(name).filename().string();
  if (last == "." || last == "..") name = without_trailing_slashes(fs::absolute(name).lexically_normal().string());
  // A link to the root folder is the root folder too.
  if (name == "/" || resolved_output_path(name) == "/") {
    error = write_error(path, "it is the root folder; name a new folder for the dump");
    return false;
  }
  std::string reason;
  struct stat replaced {};
  if (make_parent_folders(dump, name, reason) && check_dump_place(dump, name, also, replaced, reason) &&
      make_hidden_folder(dump, replaced, reason))
    return true;
  error = write_error(path, reason);
  abandon_dump(dump);
  return false;
}

bool open_dump_file(DumpFolder& dump, const std::string& name, OutputFile& file, std::string& error) {
  return open_output_in_folder(file, dump.fd, name, dump.path + "/" + name, error);
}

bool finish_dump(DumpFolder& dump, std::string& error) {
  // A previous dump is exchanged for the new one in one step, then removed;
  // an empty folder is replaced; a free name stays free until the end.
  if (!hidden_is_ours(dump)) {
    error = write_error(dump.path, "its hidden folder was moved or replaced during the run");
    abandon_dump(dump);
    return false;
  }
  if (!give_final_status(dump)) {
    error = write_error(dump.path, errno);
    abandon_dump(dump);
    return false;
  }
  int status = 0;
  std::vector<std::string> names;
  const bool had_files = dump.replaces && names_in(dump.parent_fd, dump.name, names) && !names.empty();
  if (had_files)
    status = ::renameat2(dump.parent_fd, dump.hidden.c_str(), dump.parent_fd, dump.name.c_str(), RENAME_EXCHANGE);
  else
    status = ::renameat2(dump.parent_fd, dump.hidden.c_str(), dump.parent_fd, dump.name.c_str(),
                         dump.replaces ? 0 : RENAME_NOREPLACE);
  if (status != 0) {
    error = write_error(dump.path, errno);
    abandon_dump(dump);
    return false;
  }
  forget_made_entry(dump.hidden_slot);
  close_and_forget(dump.fd);
  // What the previous dump held is now under the hidden name.
  if (had_files) remove_previous_dump(dump);
  dump.hidden.clear();
  for (MadeFolder& folder : dump.made_parents) {
    forget_made_entry(folder.slot);
    close_and_forget(folder.parent_fd);
  }
  dump.made_parents.clear();
  close_and_forget(dump.parent_fd);
  return true;
}

void abandon_dump(DumpFolder& dump) {
  // The hidden folder is emptied through its descriptor and removed while
  // its name is still it.
  remove_made_entry(dump.hidden_slot);
  close_and_forget(dump.fd);
  dump.hidden.clear();
  close_and_forget(dump.parent_fd);
  for (auto folder = dump.made_parents.rbegin(); folder != dump.made_parents.rend(); ++folder) {
    remove_made_entry(folder->slot);
    close_and_forget(folder->parent_fd);
  }
  dump.made_parents.clear();
}
