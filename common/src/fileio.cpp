// Atomic file replacement and whole-file reads.
#include "dravon/fileio.h"

#include <atomic>
#include <cctype>
#include <dirent.h>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dravon/unique_fd.h"

namespace dravon {
namespace {

std::atomic<WriteStepHook> step_hook{nullptr};

bool step_ok(WriteStep step) {
  WriteStepHook hook = step_hook.load(std::memory_order_acquire);
  if (!hook || hook(step)) return true;
  errno = EIO;
  return false;
}

bool write_all(int fd, std::string_view data) {
  if (!step_ok(WriteStep::write)) {
    ssize_t torn = ::write(fd, data.data(), data.size() / 2);
    (void)torn;
    errno = EIO;
    return false;
  }
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string folder_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool sync_folder(const std::string& folder) {
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir && ::fsync(dir.get()) == 0;
}

}  // namespace

void set_write_step_hook(WriteStepHook hook) { step_hook.store(hook, std::memory_order_release); }

bool write_file_atomic(const std::string& path, std::string_view data, mode_t mode) {
  if (!step_ok(WriteStep::create)) return false;
  std::string tmp = path + ".XXXXXX";
  UniqueFd fd(::mkstemp(tmp.data()));
  if (!fd) return false;
  bool ok = step_ok(WriteStep::chmod) && ::fchmod(fd.get(), mode) == 0 && write_all(fd.get(), data) &&
            step_ok(WriteStep::sync) && ::fsync(fd.get()) == 0;
  ok = ok && step_ok(WriteStep::close);
  int saved = errno;
  ok = fd.close() && ok;
  if (ok && step_ok(WriteStep::rename) && ::rename(tmp.c_str(), path.c_str()) == 0)
    return step_ok(WriteStep::sync_folder) && sync_folder(folder_of(path));
  saved = ok ? errno : saved;
  ::unlink(tmp.c_str());
  errno = saved;
  return false;
}

size_t remove_stale_temp_files(const std::string& path) {
  const std::string folder = folder_of(path);
  const std::string prefix = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1) + ".";
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);  // owns fd from here on
  if (!dir) {
    ::close(fd);
    return 0;
  }
  auto is_temp_name = [&](const std::string& name) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
      if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
  };
  size_t removed = 0;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (!is_temp_name(name)) continue;
    struct stat st;
    if (::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlinkat(::dirfd(dir), name.c_str(), 0) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

std::optional<std::string> read_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

UniqueFd open_log_file(const std::string& path, int flags, mode_t mode, LogFileOwner owner) {
  UniqueFd fd(::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode));
  if (!fd) return fd;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return UniqueFd();
  if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
    errno = S_ISREG(st.st_mode) ? EMLINK : EINVAL;
    return UniqueFd();
  }
  // In a folder that others write to, a file they made in advance would hand them what is logged.
  if (owner == LogFileOwner::self && st.st_uid != ::geteuid()) {
    errno = EPERM;
    return UniqueFd();
  }
  return fd;
}

bool append_log_file(const std::string& path, std::string_view text, mode_t mode, LogFileOwner owner) {
  UniqueFd fd = open_log_file(path, O_WRONLY | O_APPEND | O_CREAT, mode, owner);
  if (!fd) return false;
  const ssize_t n = ::write(fd.get(), text.data(), text.size());
  if (n < 0) return false;
  if (static_cast<size_t>(n) != text.size()) {
    errno = EIO;
    return false;
  }
  return fd.close();
}

bool make_dirs(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = folder_of(path);
  if (parent != path && parent != "." && parent != "/" && !make_dirs(parent)) return false;
  return ::mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace dravon
