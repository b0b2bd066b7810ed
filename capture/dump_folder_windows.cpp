#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "capture/dump_folder.h"
#include "host/descriptor.h"
#include "host/wide_text.h"

// The dump on Windows: made under a hidden name beside its own, as on
// Linux, and put under its name at the end by renaming. Windows cannot
// exchange two folders in one step: a previous dump is first renamed out
// of the way (under the hidden name's sibling), the new one takes the
// name, and the old one is removed; should the second rename fail, the old
// one is put back.
namespace fs = std::filesystem;

namespace {
constexpr int tries_for_a_free_name = 100;

fs::path path_of(const std::string& text) { return fs::path(to_wide(text)); }
std::string text_of(const fs::path& path) { return from_wide(path.wstring()); }

std::string reason_of(const std::error_code& ec) {
  const int e = errno_for_windows_error(static_cast<unsigned long>(ec.value()));
  return e ? std::strerror(e) : windows_error_text(static_cast<unsigned long>(ec.value()));
}

// The folder that holds the dump, where it is now.
fs::path parent_now(const DumpFolder& dump) {
  std::wstring buffer(32768, L'\0');
  const HANDLE dir = reinterpret_cast<HANDLE>(::_get_osfhandle(dump.parent_fd));
  const DWORD n = GetFinalPathNameByHandleW(dir, buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
  if (n > 0 && n < buffer.size()) {
    buffer.resize(n);
    return fs::path(buffer);
  }
  return path_of(dump.resolved).parent_path();
}

// The names in a folder; false when it cannot be read.
bool names_in(const fs::path& folder, std::vector<std::string>& names, std::error_code& ec) {
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(text_of(it->path().filename()));
  return !ec;
}

// Removes the files in a folder (only those named in `only`, when given),
// then the folder if that left it empty.
void remove_folder(const fs::path& folder, const std::vector<std::string>* only) {
  std::vector<std::string> names;
  std::error_code ec;
  names_in(folder, names, ec);
  for (const std::string& n : names)
    if (!only || std::find(only->begin(), only->end(), n) != only->end()) fs::remove(folder / path_of(n), ec);
  fs::remove(folder, ec);
}

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// The dump refuses before the run what it could not replace at the end.
std::string refusal(const fs::path& folder, const std::vector<std::string>& also, std::vector<std::string>& names) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec))) return std::strerror(ENOTDIR);
  if (fs::equivalent(folder, fs::current_path(ec), ec))
    return "it is the current folder; name a new folder for the dump";
  if (!names_in(folder, names, ec)) return reason_of(ec);
  for (const std::string& n : names) {
    const bool ours = (is_dump_file_name(n) || std::find(also.begin(), also.end(), n) != also.end()) &&
                      fs::is_regular_file(fs::symlink_status(folder / path_of(n), ec));
    if (!ours)
      return "the folder holds " + in_quotes(n) +
             ", which is not a dump's; a dump goes into a new or empty folder, or replaces a dump";
  }
  return {};
}

bool make_parent_folders(DumpFolder& dump, const std::string& name, std::string& reason) {
  std::error_code ec;
  const fs::path parent = path_of(name).parent_path();
  for (fs::path p = parent; !p.empty() && fs::symlink_status(p, ec).type() == fs::file_type::not_found;
       p = p.parent_path()) {
    dump.made_parents.push_back(MadeFolder{-1, text_of(p), -1});
    if (p == p.parent_path()) break;
  }
  if (!parent.empty()) fs::create_directories(parent, ec);
  if (ec) reason = reason_of(ec);
  return !ec;
}

bool check_dump_place(DumpFolder& dump, const std::string& name, const std::vector<std::string>& also,
                      std::string& reason) {
  OutputPlace place;
  if (!find_output_place(name, place)) {
    reason = errno == EISDIR ? std::string("not a folder name") : std::strerror(errno);
    return false;
  }
  dump.parent_fd = place.dir_fd;
  dump.name = place.name;
  dump.resolved = resolved_output_path(name);
  std::vector<std::string> others;
  for (const std::string& file : also)
    if (!file.empty() && path_of(file).parent_path() == path_of(dump.resolved))
      others.push_back(text_of(path_of(file).filename()));
  const fs::path here = parent_now(dump) / path_of(dump.name);
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(here, ec);
  if (st.type() == fs::file_type::not_found) return true;
  if (ec) {
    reason = reason_of(ec);
    return false;
  }
  reason = refusal(here, others, dump.replaced_names);
  dump.replaces = reason.empty();
  return dump.replaces;
}

bool make_hidden_folder(DumpFolder& dump, std::string& reason) {
  std::string hidden = hidden_name_for(dump.parent_fd, dump.name);
  std::random_device random;
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  const fs::path parent = parent_now(dump);
  DWORD code = ERROR_ALREADY_EXISTS;
  for (int attempt = 0; attempt < tries_for_a_free_name && code == ERROR_ALREADY_EXISTS; ++attempt) {
    for (size_t i = hidden.size() - 6; i < hidden.size(); ++i) hidden[i] = letters[random() % (sizeof letters - 1)];
    code = CreateDirectoryW((parent / path_of(hidden)).c_str(), nullptr) ? ERROR_SUCCESS : GetLastError();
  }
  if (code != ERROR_SUCCESS) {
    reason = windows_error_text(code);
    return false;
  }
  dump.hidden = hidden;
  // The hidden folder held open, for the files to go into.
  OutputPlace place;
  if (!find_output_place(text_of(parent / path_of(hidden) / "frame"), place)) {
    reason = std::strerror(errno);
    return false;
  }
  dump.fd = place.dir_fd;
  return true;
}

bool rename_in(const fs::path& parent, const std::string& from, const std::string& to, DWORD& code) {
  if (MoveFileExW((parent / path_of(from)).c_str(), (parent / path_of(to)).c_str(), MOVEFILE_WRITE_THROUGH))
    return true;
  code = GetLastError();
  return false;
}
}  // namespace

bool open_dump(DumpFolder& dump, const std::string& path, const std::vector<std::string>& also, std::string& error) {
  dump = DumpFolder{};
  dump.path = path;
  std::string name = without_trailing_slashes(path);
  const std::string last = text_of(path_of(name).filename());
  if (last == "." || last == "..")
    name = without_trailing_slashes(text_of(fs::absolute(path_of(name)).lexically_normal()));
  if (path_of(name).relative_path().empty()) {
    error = write_error(path, "it is the root folder; name a new folder for the dump");
    return false;
  }
  std::string reason;
  if (make_parent_folders(dump, name, reason) && check_dump_place(dump, name, also, reason) &&
      make_hidden_folder(dump, reason))
    return true;
  error = write_error(path, reason);
  abandon_dump(dump);
  return false;
}

bool open_dump_file(DumpFolder& dump, const std::string& name, OutputFile& file, std::string& error) {
  return open_output_in_folder(file, dump.fd, name, dump.path + "/" + name, error);
}

bool finish_dump(DumpFolder& dump, std::string& error) {
  // The hidden folder is let go first: a folder held open inside cannot move.
  close_and_forget(dump.fd);
  const fs::path parent = parent_now(dump);
  DWORD code = ERROR_SUCCESS;
  std::string old_name;
  if (dump.replaces) {
    // The previous dump (or empty folder) out of the way, under a name of
    // its own beside the new one's.
    old_name = dump.hidden + "-old";
    if (!rename_in(parent, dump.name, old_name, code)) {
      error = write_error(dump.path, windows_error_text(code));
      abandon_dump(dump);
      return false;
    }
  }
  if (!rename_in(parent, dump.hidden, dump.name, code)) {
    if (!old_name.empty()) rename_in(parent, old_name, dump.name, code);
    error = write_error(dump.path, windows_error_text(code));
    abandon_dump(dump);
    return false;
  }
  if (!old_name.empty()) remove_folder(parent / path_of(old_name), &dump.replaced_names);
  dump.hidden.clear();
  dump.made_parents.clear();
  close_and_forget(dump.parent_fd);
  return true;
}

void abandon_dump(DumpFolder& dump) {
  close_and_forget(dump.fd);
  if (dump.parent_fd >= 0 && !dump.hidden.empty()) remove_folder(parent_now(dump) / path_of(dump.hidden), nullptr);
  dump.hidden.clear();
  close_and_forget(dump.parent_fd);
  std::error_code ec;
  for (const MadeFolder& folder : dump.made_parents) fs::remove(path_of(folder.name), ec);
  dump.made_parents.clear();
}
