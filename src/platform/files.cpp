/*
 * Wraps the system's file calls, with two ways to tell a failure: reading, writing and replacing
 * throw FileError with the failed step and errno, while the helpers for locks, modes, folders and
 * space answer with a bool, an empty value or an error code. Both atomic writers go through
 * replace_atomically, which fills a new file beside the target, syncs it and renames it over the
 * target, so readers see the old content or the new, not a mixture. UniqueFd and StagedFile clean
 * up when a step throws.
 */
#include "platform/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

namespace quenvart::platform {

namespace fs = std::filesystem;

std::string os_error_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::string os_error_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

FileError::FileError(Step step, int code) : Error(os_error_text(code)), step_(step), code_(code) {}

std::string FileError::reason() const { return std::strerror(code_); }

namespace {

// Closes the file now and reports the close's failure.
void close_or_throw(UniqueFd& file, FileError::Step step) {
  // A destructor would drop close's answer, and with it a write error that the file system reports
  // only now.
  if (file.close() != 0) throw FileError(step, errno);
}

int open_or_throw(const fs::path& path, int flags, unsigned mode = 0) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) throw FileError(FileError::Step::Open, errno);
  }
}

// Copies the rest of `in` to `out`.
void copy_all(int in, int out) {
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileError::Step::Read, errno);
    }
    if (n == 0) return;
    write_all(out, std::string_view(buffer, static_cast<std::size_t>(n)));
  }
}

// The new file beside the target, removed unless the rename took it.
struct StagedFile {
  fs::path path;
  UniqueFd file;
  bool renamed = false;
  ~StagedFile() {
    file.reset();
    if (!renamed && !path.empty()) ::unlink(path.c_str());
  }
};

// Writes a new file beside `target` with `fill`, then syncs and renames it.
template <class Fill>
void replace_atomically(const fs::path& target, const AtomicWrite& options, Fill&& fill) {
  struct stat old_st;
  const bool had_old = ::stat(target.c_str(), &old_st) == 0;
  UniqueFd old_file;
  // Appending copies the old content into the new file ahead of the new bytes; a missing target
  // just contributes nothing. The old file is opened first, so a failure here leaves no staged
  // file behind.
  if (options.append && had_old) {
    // A folder can be opened for reading and fails only at the read, so it is refused here with
    // the same error.
    if (S_ISDIR(old_st.st_mode)) throw FileError(FileError::Step::Read, EISDIR);
    old_file.reset(open_or_throw(target, O_RDONLY));
  }

  StagedFile staged;
  std::random_device random;
  // For "a.json" and the random value 0x1f the name is ".a.json.0000001f.part".
  const std::string name = fmt::format(".{}.{:08x}.part", target.filename().string(), random());
  // A rename works only within one file system, so the new file goes into the target's own folder.
  // A bare file name has an empty parent and stays relative to the working directory.
  const fs::path dir = target.parent_path();
  const fs::path path = dir.empty() ? fs::path(name) : dir / name;
  staged.file.reset(open_or_throw(path, O_WRONLY | O_CREAT | O_EXCL, options.mode.value_or(0666)));
  // Set only once O_EXCL has created the file. When the name is already taken, the open throws
  // with path still empty, and the destructor leaves that other file alone.
  staged.path = path;
  if (options.mode) {
    ::fchmod(staged.file.get(), *options.mode);  // exactly these bits, whatever the umask
  } else if (had_old && S_ISREG(old_st.st_mode)) {
    ::fchmod(staged.file.get(), old_st.st_mode & 07777);  // a replaced file keeps its permission bits
  }
  if (old_file) copy_all(old_file.get(), staged.file.get());
  fill(staged.file.get());
  // The content must reach the disk before the rename, or a crash could leave the target's name on
  // an incomplete file.
  if (::fsync(staged.file.get()) != 0) throw FileError(FileError::Step::Sync, errno);
  close_or_throw(staged.file, FileError::Step::Sync);

  int rc = -1;
  if (options.no_replace) {
    rc = ::renameat2(AT_FDCWD, staged.path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP))
      rc = ::rename(staged.path.c_str(), target.c_str());
  } else {
    rc = ::rename(staged.path.c_str(), target.c_str());
  }
  if (rc != 0) throw FileError(FileError::Step::Rename, errno);
  staged.renamed = true;

  if (options.sync_folder) {
    // The new name is an entry in the folder and is sure to survive a power cut only after the
    // folder is synced. A failure is ignored, since the file is already in place.
    const UniqueFd d(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d) ::fsync(d.get());
  }
}

}  // namespace

void write_all(int fd, std::string_view bytes) {
  // write may take fewer bytes than offered; the rest is offered again until nothing is left.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileError::Step::Write, errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void rename_file(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) throw FileError(FileError::Step::Rename, errno);
}

std::string read_file(const fs::path& path) {
  const UniqueFd file(open_or_throw(path, O_RDONLY));
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError(FileError::Step::Read, errno);
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

void write_file(const fs::path& path, std::string_view bytes, unsigned mode) {
  // O_TRUNC empties an existing file before the new bytes arrive, unlike write_file_atomic. The
  // mode counts only when the file is created, less the umask.
  UniqueFd file(open_or_throw(path, O_WRONLY | O_CREAT | O_TRUNC, mode));
  write_all(file.get(), bytes);
  close_or_throw(file, FileError::Step::Write);
}

void write_file_atomic(const fs::path& path, std::string_view bytes, const AtomicWrite& options) {
  replace_atomically(path, options, [&](int fd) { write_all(fd, bytes); });
}

void copy_file_atomic(const fs::path& from, const fs::path& to, const AtomicWrite& options) {
  // Opened before anything is created beside the target, so a missing source leaves no trace
  // there.
  const UniqueFd source(open_or_throw(from, O_RDONLY));
  replace_atomically(to, options, [&](int fd) { copy_all(source.get(), fd); });
}

UniqueFd open_file(const fs::path& path, int flags, unsigned mode) {
  // The flags go through unchanged, without the O_CLOEXEC that open_or_throw adds. A failure gives
  // an empty holder, with the reason in errno.
  return UniqueFd(::open(path.c_str(), flags, static_cast<mode_t>(mode)));
}

long read_some(int fd, void* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    // errno means something only after a negative result, so n is tested first. 0 is the end of
    // the file, and fewer bytes than asked for are normal.
    if (n >= 0 || errno != EINTR) return static_cast<long>(n);
  }
}

bool set_file_mode(const fs::path& path, unsigned mode) {
  return ::chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

// LOCK_NB answers at once instead of waiting for the holder. The lock lasts until it is released
// or the last copy of the descriptor is closed.
bool try_lock_exclusive(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

std::optional<fs::path> make_private_temp_folder(const fs::path& parent, const std::string& prefix) {
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X, so it needs the string's own buffer; the folder
  // gets mode 0700.
  if (!::mkdtemp(pattern.data())) return std::nullopt;
  return fs::path(pattern);
}

std::optional<fs::path> make_process_folder(const fs::path& parent, const std::string& prefix) {
  // With the prefix "work-" and process id 4321 the name is "work-4321-" plus six characters.
  // remove_ended_process_folders reads the id back from this form.
  return make_private_temp_folder(parent, fmt::format("{}{}-", prefix, ::getpid()));
}

void remove_ended_process_folders(const fs::path& parent, const std::string& prefix) {
  std::error_code ec;
  for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const auto dash = rest.find('-');
    // One to nine digits must stand before the dash: "4321-aB3dE9" passes, while "43x1-a" fails
    // because its first non-digit is not the dash. Nine digits also keep std::stol within range.
    if (dash == std::string::npos || dash == 0 || dash > 9 || rest.find_first_not_of("0123456789") != dash) continue;
    // Signal 0 sends nothing and only asks whether the process exists. Just ESRCH proves it gone;
    // EPERM means that it runs under another user.
    const auto pid = static_cast<pid_t>(std::stol(rest.substr(0, dash)));
    // A process that runs (whoever's it is now) may still be writing there.
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    struct stat st {};
    // lstat does not follow links, so a symbolic link with a matching name is passed over, as is
    // another user's folder.
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    // A separate error code, because the loop stops once ec is set: one folder that cannot be
    // removed must not keep the others.
    std::error_code rec;
    fs::remove_all(it->path(), rec);
  }
}

bool move_into_place(const fs::path& from, const fs::path& to) {
  // The kernel checks for the target and renames in a single step, so of two programs after the
  // same name only one succeeds.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return false;
  // A file system that cannot refuse to replace: a second name, which
  // cannot replace anything either, then the first one goes.
  if (::link(from.c_str(), to.c_str()) != 0) return false;
  ::unlink(from.c_str());
  return true;
}

std::optional<FreeSpace> free_space(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
  // What the reserve of the file system leaves to this user.
  const bool root = ::geteuid() == 0;
  FreeSpace out;
  // The counts are in units of f_frsize. Widening before the multiplication matters: 3000000
  // blocks of 4096 bytes are 12288000000, too much for 32 bits.
  out.bytes = static_cast<std::uint64_t>(root ? st.f_bfree : st.f_bavail) * st.f_frsize;
  out.block = st.f_bsize;
  // Some file systems count no files at all (their totals are 0).
  out.no_files_left = st.f_files > 0 && (root ? st.f_ffree : st.f_favail) == 0;
  return out;
}

void create_folders(const fs::path& path, unsigned mode, std::error_code& ec) {
  ec.clear();
  struct stat st {};
  if (path.empty() || (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return;
  const fs::path parent = path.parent_path();
  // Parents are made first. The parent of "/" is "/" itself, so the comparison ends the recursion
  // there; a relative path ends it with an empty parent.
  if (!parent.empty() && parent != path) {
    create_folders(parent, mode, ec);
    if (ec) return;
  }
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return;
  const int err = errno;
  // Made meanwhile by someone else, or something else is there.
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  // EEXIST at this point means that something other than a folder has the name, which ENOTDIR
  // tells more clearly.
  ec = std::error_code(err == EEXIST ? ENOTDIR : err, std::generic_category());
}

bool narrow_folder_to_owner(const fs::path& path) {
  // Check and change both go through this descriptor, so they concern the same folder even when
  // the path is swapped in between.
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // A missing path, a symbolic link or something that is no folder leaves nothing to narrow and
  // counts as success.
  if (!fd) return errno == ENOENT || errno == ELOOP || errno == ENOTDIR;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return false;
  // Another user's folder is left as it is and also answers true, so true does not prove that the
  // folder is private.
  if (st.st_uid != ::geteuid() || (st.st_mode & 077) == 0) return true;
  // The mask clears the group and other bits and keeps the owner's and the special ones: 02755
  // becomes 02700.
  return ::fchmod(fd.get(), st.st_mode & 07700) == 0;
}

}  // namespace quenvart::platform
