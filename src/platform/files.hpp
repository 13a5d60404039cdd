// Whole-file reads and writes, and the system's error texts for them. Writes
// that must never leave half a file behind go through a new file beside the
// target that is synced and renamed into place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "error.hpp"
#include "platform/fd.hpp"

namespace quenvart::platform {

// "No such file or directory (os error 2)": the system's text for an error
// number followed by the number.
std::string os_error_text(int code);
std::string os_error_text(const std::error_code& ec);

// A failed file operation. what() is os_error_text(code()); reason() is the
// system's text alone; step() tells which part of the operation failed.
class FileError : public Error {
 public:
  enum class Step { Open, Read, Write, Sync, Rename };
  FileError(Step step, int code);
  Step step() const noexcept { return step_; }
  int code() const noexcept { return code_; }
  std::string reason() const;

 private:
  Step step_;
  int code_;
};

// Opens the file with open(2)'s flags and mode: its descriptor, or an empty
// holder with errno set.
UniqueFd open_file(const std::filesystem::path& path, int flags, unsigned mode = 0);

// Reads up to `size` bytes from the descriptor (one read, retried when
// interrupted): how many came, or -1 with errno set.
long read_some(int fd, void* buffer, std::size_t size);

// Sets the file's permission bits (chmod; a link is followed): false with
// errno set when they cannot be set.
bool set_file_mode(const std::filesystem::path& path, unsigned mode);

// A new folder in `parent` named `prefix` and six random characters, for
// the user alone (mkdtemp); nothing with errno set when it cannot be made.
std::optional<std::filesystem::path> make_private_temp_folder(const std::filesystem::path& parent,
                                                              const std::string& prefix);
// The same, for this process: named `prefix`, this process's id, "-" and six
// random characters, so that one left behind by a process that ended can be
// told from one in use (remove_ended_process_folders).
std::optional<std::filesystem::path> make_process_folder(const std::filesystem::path& parent,
                                                         const std::string& prefix);
// Removes from `parent` the folders that make_process_folder made there for
// processes that no longer run. Only folders of this user are touched (never
// a link, never another account's); what cannot be removed stays.
void remove_ended_process_folders(const std::filesystem::path& parent, const std::string& prefix);

// Renames `from` to `to` (one file system) unless something is at `to`
// already: false with errno set (EEXIST when `to` is taken). Never
// replaces, also where the file system cannot refuse a replacing rename.
bool move_into_place(const std::filesystem::path& from, const std::filesystem::path& to);

// Room left on the file system that holds `path` for this user: bytes, the
// block size, and whether no new file can be made for want of file entries.
struct FreeSpace {
  std::uint64_t bytes = 0;
  std::uint64_t block = 0;
  bool no_files_left = false;
};
std::optional<FreeSpace> free_space(const std::filesystem::path& path);

// Creates the folder and every missing folder above it, each made with the
// permission bits `mode` (before the umask); folders that exist are left as
// they are. `ec` is the error of the first that cannot be made ("Not a
// directory" where something else is in the way), as create_directories
// gives it.
void create_folders(const std::filesystem::path& path, unsigned mode, std::error_code& ec);

// Takes the group's and others' permission bits from a folder of this user:
// true when it is the user's alone now, or is not the user's own folder to
// narrow (a folder of another owner, a symbolic link, nothing at the path);
// false with errno set when its mode cannot be set.
bool narrow_folder_to_owner(const std::filesystem::path& path);

// Takes an exclusive lock on the open file (flock), without waiting: whether
// it is held now. The lock goes with the descriptor's last close.
bool try_lock_exclusive(int fd);

// Writes every byte to the descriptor, retrying interrupted writes.
void write_all(int fd, std::string_view bytes);

// The file's whole content.
std::string read_file(const std::filesystem::path& path);

// Creates (permission bits `mode` before the umask) or truncates the file and
// writes the bytes.
void write_file(const std::filesystem::path& path, std::string_view bytes, unsigned mode = 0644);

// Renames `from` over `to` (one file system): `to` names the old file or the
// new one, never neither. Throws FileError (Step::Rename).
void rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

struct AtomicWrite {
  // Permission bits of the new file; none: those of the regular file it
  // replaces, else 0666 before the umask.
  std::optional<unsigned> mode;
  // The new file starts with the bytes of the file it replaces.
  bool append = false;
  // Never replace a file that appeared at the target meanwhile (where the
  // file system can refuse that; elsewhere a plain rename).
  bool no_replace = false;
  // Syncs the folder after the rename, so that the new name survives a crash.
  bool sync_folder = false;
};

// Writes the bytes to a new file beside `path`, syncs it and renames it over
// `path`: the path holds the old content or the new one, never a part of it.
// A failure removes the new file and leaves the path as it was.
void write_file_atomic(const std::filesystem::path& path, std::string_view bytes, const AtomicWrite& options = {});

// The same with the content of the file `from`, copied in chunks.
void copy_file_atomic(const std::filesystem::path& from, const std::filesystem::path& to,
                      const AtomicWrite& options = {});

}  // namespace quenvart::platform
