// windows.h first: bcrypt.h takes its types from it.
#include <windows.h>

#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/descriptor.h"
#include "host/output_file.h"
#include "host/wide_text.h"

// The rule on Windows. A file is written under a hidden name beside it and
// put in its place in one step: ReplaceFileW over a file that is there
// (which keeps that file's attributes and security), MoveFileExW where
// none is. The folder is held open, shared for renaming, and the file is
// put where the folder is when the run ends. The names of devices (NUL,
// CON, COM1, ...) are written straight through, in whatever folder they
// are named; a read-only file is refused as the console's `>` refuses it.
// Names are UTF-8 and go to the system as UTF-16, with the \\?\ prefix
// that lifts the 260-character limit on a path.
namespace fs = std::filesystem;

namespace {
constexpr int random_letters = 6;
constexpr int tries_for_a_free_name = 100;
constexpr size_t longest_name = 255;  // NTFS's limit on one name, in UTF-16 units

// The folder a dump is making under a hidden name, and that hidden folder.
struct FolderStandIn {
  std::string folder;
  int dir_fd = -1;
};
FolderStandIn stand_in;

// Paths as the system has them (UTF-16) and as the program does (UTF-8).
fs::path path_of(const std::string& text) { return fs::path(to_wide(text)); }
std::string text_of(const fs::path& path) { return from_wide(path.wstring()); }

std::string system_reason(DWORD code) {
  const int e = errno_for_windows_error(code);
  return e ? std::strerror(e) : windows_error_text(code);
}

// The devices every folder has: a name such as NUL or COM1, whatever its
// case, also with an extension ("nul.txt") or trailing spaces.
bool is_device_name(const std::string& name) {
  std::string base = name.substr(0, name.find('.'));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  for (char& c : base) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$")
    return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

// The full path, with the prefix that lets it pass MAX_PATH.
std::wstring long_path(const std::wstring& path) {
  const DWORD n = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (n == 0) return path;
  std::wstring full(n, L'\0');
  const DWORD m = GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
  full.resize(m);
  if (full.starts_with(L"\\\\?\\")) return full;
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// A system handle as a C library descriptor, which closes it in turn. -1
// (the handle closed) when the library has no room.
int as_descriptor(HANDLE handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) CloseHandle(handle);
  return fd;
}

// Where the folder held open is now (moved or not), with the \\?\ prefix.
bool folder_now(int dir_fd, std::wstring& folder) {
  // Room for the longest path there is: asking for the size first fails
  // past MAX_PATH on some systems (wine).
  std::wstring buffer(32768, L'\0');
  const DWORD n = GetFinalPathNameByHandleW(handle_of(dir_fd), buffer.data(), static_cast<DWORD>(buffer.size()),
                                            FILE_NAME_NORMALIZED);
  if (n == 0 || n >= buffer.size()) return false;
  buffer.resize(n);
  folder = std::move(buffer);
  return true;
}

// Where the output's folder is now; where it was when the output was
// opened, where the system cannot tell (wine, past MAX_PATH).
bool folder_of(const OutputFile& file, std::wstring& folder) {
  if (folder_now(file.dir_fd, folder)) return true;
  if (file.folder_path.empty()) return false;
  folder = to_wide(file.folder_path);
  return true;
}

std::wstring in_folder(const std::wstring& folder, const std::string& name) {
  return folder + (folder.ends_with(L"\\") ? L"" : L"\\") + to_wide(name);
}

// Splits a name into its folder and its last part; false when the last
// part is no name of a file ("x\", "..").
bool split_name(const std::string& path, std::string& folder, std::string& name) {
  const fs::path p = path_of(path);
  name = text_of(p.filename());
  folder = text_of(p.parent_path());
  if (folder.empty()) folder = ".";
  return !name.empty() && name != "." && name != "..";
}

// Opens a folder to hold: shared, so that it can be renamed meanwhile.
int open_folder(const std::string& folder) {
  const HANDLE dir = CreateFileW(long_path(to_wide(folder)).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) {
    errno = errno_for_windows_error(GetLastError());
    if (!errno) errno = EIO;
    return -1;
  }
  return as_descriptor(dir, _O_RDONLY);
}

// Opens a device or standard output to write straight through.
bool open_through(OutputFile& file, HANDLE handle, Seeking seeking, std::string& error) {
  const DWORD type = GetFileType(handle);
  DWORD console_mode = 0;
  // Every output is binary: on a console it would show as noise.
  if (type == FILE_TYPE_CHAR && GetConsoleMode(handle, &console_mode)) {
    error = write_error(file.path, "it is a terminal; send it to a file or a pipe");
    return false;
  }
  if (seeking == Seeking::needed && type == FILE_TYPE_PIPE) {
    error = write_error(file.path, "this format needs a file it can seek in, not a pipe");
    return false;
  }
  if (file.path == "-" && seeking == Seeking::needed && type == FILE_TYPE_DISK) {
    // A format that goes back to its header writes it at the file's start.
    LARGE_INTEGER zero{}, at{};
    if (!SetFilePointerEx(handle, zero, &at, FILE_CURRENT) || at.QuadPart != 0) {
      error = write_error(file.path, "this format fills in its header at the end: standard output must be "
                                     "a file written from its start, not appended to");
      return false;
    }
  }
  file.through = true;
  return true;
}

// Creates the hidden temporary file in the output's folder (`folder`, or
// where the folder held open is now).
bool open_temporary(OutputFile& file, std::wstring folder, std::string& error) {
  if (!folder_now(file.dir_fd, folder) && folder.empty()) {
    error = write_error(file.path, system_reason(GetLastError()));
    return false;
  }
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string name = hidden_name_for(file.dir_fd, file.name);
  for (int attempt = 0; attempt < tries_for_a_free_name; ++attempt) {
    unsigned char random[random_letters];
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, sizeof random, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      error = write_error(file.path, "no random numbers for a temporary name");
      return false;
    }
    for (int i = 0; i < random_letters; ++i)
      name[name.size() - random_letters + i] = letters[random[i] % (sizeof letters - 1)];
    // Readable too: a WAV that becomes RF64 reads back what it holds.
    const std::wstring path = in_folder(folder, name);
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                 nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD code = GetLastError();
      if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
      error = write_error(file.path, system_reason(code));
      return false;
    }
    file.fd = as_descriptor(h, _O_RDWR);
    if (file.fd < 0) {
      DeleteFileW(path.c_str());
      error = write_error(file.path, EMFILE);
      return false;
    }
    file.temporary_name = name;
    file.folder_path = from_wide(folder);
    return true;
  }
  error = write_error(file.path, EEXIST);
  return false;
}
}  // namespace

std::string resolved_output_path(const std::string& path) {
  if (path.empty()) return {};
  if (path == "-") {
    // Standard output into a file is that file; anything else only itself.
    std::wstring name(MAX_PATH, L'\0');
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    const DWORD n = GetFileType(out) == FILE_TYPE_DISK
                        ? GetFinalPathNameByHandleW(out, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED)
                        : 0;
    if (n == 0 || n >= name.size()) return "standard output";
    name.resize(n);
    if (name.starts_with(L"\\\\?\\")) name = name.substr(4);
    return from_wide(name);
  }
  std::string folder, name;
  if (split_name(path, folder, name) && is_device_name(name)) return "\\\\.\\" + name.substr(0, name.find('.'));
  std::wstring full = long_path(to_wide(path));
  if (full.starts_with(L"\\\\?\\UNC\\"))
    full = L"\\\\" + full.substr(8);
  else if (full.starts_with(L"\\\\?\\"))
    full = full.substr(4);
  return from_wide(full);
}

bool find_output_place(const std::string& path, OutputPlace& place) {
  place = OutputPlace{};
  std::string folder, name;
  if (!split_name(path, folder, name)) {
    errno = EISDIR;
    return false;
  }
  const int dir_fd = open_folder(folder);
  if (dir_fd < 0) return false;
  place = {dir_fd, name};
  return true;
}

std::string hidden_name_for(int, const std::string& name) { return hidden_name_within(name, longest_name); }

void stand_in_for_folder(const std::string& folder, int dir_fd) { stand_in = {dir_fd >= 0 ? folder : "", dir_fd}; }

bool open_output_file(OutputFile& file, const std::string& path, Seeking seeking, std::string& error) {
  file = OutputFile{};
  file.path = path;
  if (path.empty() || (path != "-" && path_of(path).filename().empty())) {
    error = write_error(path, "not a file name");
    return false;
  }
  if (path == "-") {
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (out == nullptr || out == INVALID_HANDLE_VALUE) {
      error = write_error(path, EBADF);
      return false;
    }
    if (!open_through(file, out, seeking, error)) return false;
    ::_setmode(1, _O_BINARY);
    file.fd = 1;
    return true;
  }
  std::string folder, name;
  if (!split_name(path, folder, name)) {
    error = write_error(path, "not a file name");
    return false;
  }
  if (is_device_name(name)) {
    // The device itself, whatever folder it was named in.
    const std::wstring device = L"\\\\.\\" + to_wide(name.substr(0, name.find('.')));
    const HANDLE h = CreateFileW(device.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error = write_error(path, system_reason(GetLastError()));
      return false;
    }
    if (!open_through(file, h, seeking, error)) {
      CloseHandle(h);
      return false;
    }
    file.target = path;
    file.fd = as_descriptor(h, _O_WRONLY);
    if (file.fd < 0) {
      error = write_error(path, EMFILE);
      return false;
    }
    return true;
  }
  // Inside a folder a dump is still making: into its hidden stand-in.
  OutputPlace place;
  const fs::path resolved = path_of(resolved_output_path(path));
  if (stand_in.dir_fd >= 0 && resolved.parent_path() == path_of(stand_in.folder)) {
    place = {::_dup(stand_in.dir_fd), text_of(resolved.filename())};
    if (place.dir_fd < 0) {
      error = write_error(path, errno);
      return false;
    }
  } else if (!find_output_place(path, place)) {
    error = write_error(path, errno == EISDIR ? std::string("not a file name") : std::strerror(errno));
    return false;
  }
  file.dir_fd = place.dir_fd;
  file.name = place.name;
  std::wstring where;
  if (!folder_now(file.dir_fd, where)) where = long_path(to_wide(folder));
  const std::wstring target = in_folder(where, file.name);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      error = write_error(path, "that is a directory");
      abandon_output_file(file);
      return false;
    }
    // A file the writer may not write is refused, as `>` does: read-only,
    // or closed to this user.
    const HANDLE h = (attributes & FILE_ATTRIBUTE_READONLY)
                         ? INVALID_HANDLE_VALUE
                         : CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error = write_error(path, (attributes & FILE_ATTRIBUTE_READONLY) ? std::strerror(EACCES)
                                                                      : system_reason(GetLastError()));
      abandon_output_file(file);
      return false;
    }
    CloseHandle(h);
  } else if (const DWORD code = GetLastError(); code != ERROR_FILE_NOT_FOUND) {
    error = write_error(path, system_reason(code));
    abandon_output_file(file);
    return false;
  }
  if (!open_temporary(file, where, error)) {
    abandon_output_file(file);
    return false;
  }
  return true;
}

bool open_output_in_folder(OutputFile& file, int dir_fd, const std::string& name, const std::string& path,
                           std::string& error) {
  file = OutputFile{};
  file.path = path;
  std::wstring folder;
  if (!folder_now(dir_fd, folder)) {
    error = write_error(path, system_reason(GetLastError()));
    return false;
  }
  const HANDLE h = CreateFileW(in_folder(folder, name).c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = write_error(path, system_reason(GetLastError()));
    return false;
  }
  file.fd = as_descriptor(h, _O_RDWR);
  file.dir_fd = ::_dup(dir_fd);
  if (file.fd < 0 || file.dir_fd < 0) {
    error = write_error(path, EMFILE);
    close_and_forget(file.fd);
    close_and_forget(file.dir_fd);
    DeleteFileW(in_folder(folder, name).c_str());
    return false;
  }
  // Until finished it is unfinished: abandoning it removes it.
  file.name = file.temporary_name = name;
  file.folder_path = from_wide(folder);
  return true;
}

bool open_temporary_beside(const OutputFile& file, OutputFile& fresh, std::string& error) {
  fresh = OutputFile{};
  fresh.path = file.path;
  fresh.name = file.name;
  if (file.through || file.fd < 0 || (fresh.dir_fd = ::_dup(file.dir_fd)) < 0) {
    error = write_error(file.path, file.through ? EINVAL : errno);
    fresh = OutputFile{};
    return false;
  }
  std::wstring folder;
  if (!folder_of(file, folder)) folder.clear();
  if (!open_temporary(fresh, folder, error)) {
    abandon_output_file(fresh);
    return false;
  }
  return true;
}

bool write_output(OutputFile& file, const void* bytes, size_t size, std::string& error) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  const HANDLE h = handle_of(file.fd);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD n = 0;
    if (!WriteFile(h, p, chunk, &n, nullptr) || n == 0) {
      error = write_error(file.path, n == 0 && GetLastError() == ERROR_SUCCESS ? std::strerror(ENOSPC)
                                                                               : system_reason(GetLastError()));
      return false;
    }
    p += n;
    size -= n;
  }
  return true;
}

bool finish_output_file(OutputFile& file, std::string& error) {
  if (file.through) {
    if (file.fd != 1) close_and_forget(file.fd);
    file.fd = -1;
    close_and_forget(file.dir_fd);
    return true;
  }
  if (file.fd >= 0) {
    // On the disk before it takes the name.
    const bool flushed = FlushFileBuffers(handle_of(file.fd));
    const DWORD code = GetLastError();
    close_and_forget(file.fd);
    if (!flushed) {
      error = write_error(file.path, system_reason(code));
      abandon_output_file(file);
      return false;
    }
  }
  if (file.temporary_name.empty()) return true;
  if (file.temporary_name != file.name) {
    std::wstring folder;
    if (!folder_of(file, folder)) {
      error = write_error(file.path, system_reason(GetLastError()));
      abandon_output_file(file);
      return false;
    }
    const std::wstring temporary = in_folder(folder, file.temporary_name), target = in_folder(folder, file.name);
    // Over a file that is there, in its place; else under the name.
    bool moved = ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    DWORD code = GetLastError();
    if (!moved && (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
      moved = MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
      code = GetLastError();
    }
    if (!moved) {
      error = write_error(file.path, system_reason(code));
      abandon_output_file(file);
      return false;
    }
  }
  file.temporary_name.clear();
  close_and_forget(file.dir_fd);
  return true;
}

void abandon_output_file(OutputFile& file) {
  if (file.fd != 1) close_and_forget(file.fd);
  file.fd = -1;
  std::wstring folder;
  if (file.dir_fd >= 0 && !file.temporary_name.empty() && folder_of(file, folder))
    DeleteFileW(in_folder(folder, file.temporary_name).c_str());
  file.temporary_name.clear();
  close_and_forget(file.dir_fd);
}

bool output_for_child(OutputFile& file, int, OutputForChild& out, std::string& error) {
  if (file.through) {
    out = {file.fd, {}};
    return true;
  }
  std::wstring folder;
  if (file.temporary_name.empty() || !folder_of(file, folder)) {
    error = std::strerror(EINVAL);
    return false;
  }
  // Ours again, shared for writing, so that the child may open it too; we
  // watch it grow and flush it once it is complete. Abandoning it still removes it by its name.
  const std::wstring path = in_folder(folder, file.temporary_name);
  // Ours is not shared for writing: closed first.
  close_and_forget(file.fd);
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = system_reason(GetLastError());
    return false;
  }
  file.fd = as_descriptor(h, _O_RDWR);
  if (file.fd < 0) {
    error = std::strerror(EMFILE);
    return false;
  }
  std::wstring name = path;
  out = {-1, from_wide(name)};
  return true;
}
