// Appends the agent's lines to its log file. The file sits in a folder others may write to, so
// nothing planted there (a link, a FIFO) is written through or waited on.
#include "log2file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dravon/fileio.h"
#include "dravon/paths.h"
#include "dravon/unique_fd.h"

namespace velmor {
namespace {
std::mutex log_mutex;
size_t log_max = kDefaultLog2FileMax;  // guarded by log_mutex

dravon::UniqueFd open_log(const std::string& path) {
  return dravon::open_log_file(path, O_WRONLY | O_APPEND | O_CREAT);
}
}  // namespace

void SetLog2FileMax(size_t bytes) {
  std::lock_guard<std::mutex> lock(log_mutex);
  log_max = bytes == 0 ? kDefaultLog2FileMax : bytes;
}

void log2file(const char* format, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  if (n < 0) return;
  size_t len = std::strlen(text);

  std::lock_guard<std::mutex> lock(log_mutex);
  const std::string path = dravon::root_path("/tmp/velmorLog");
  dravon::UniqueFd fd = open_log(path);
  if (!fd) return;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 && static_cast<size_t>(st.st_size) + len > log_max) {
    // rename() replaces a link at the old name's place rather than following it.
    if (::rename(path.c_str(), (path + ".1").c_str()) == 0) {
      fd = open_log(path);
      if (!fd) return;
    }
  }
  const char* p = text;
  while (len > 0) {
    ssize_t w = ::write(fd.get(), p, len);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    len -= static_cast<size_t>(w);
  }
}

}  // namespace velmor
