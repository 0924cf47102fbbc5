// The log library's four calls: write one record, position and read records back, free them.
// Nothing is buffered in the process: a record is on the device when dravon_log_write returns,
// which is what lets the watchdog see the last lines of a process that crashes right after.
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sys/time.h>

#include "dravonlog.h"
#include "dravonlog_record.h"

namespace {

std::atomic<int> device_fd{-1};
std::mutex open_mutex;

// The device descriptor, opened by the first call that needs it. Concurrent first calls open it
// once; a failed open is tried again by the next call.
int device() {
  int fd = device_fd.load(std::memory_order_acquire);
  if (fd >= 0) return fd;
  std::lock_guard<std::mutex> lock(open_mutex);
  fd = device_fd.load(std::memory_order_relaxed);
  if (fd < 0) {
    int saved = errno;
    fd = dravon_logdev_open();
    errno = saved;
    if (fd >= 0) device_fd.store(fd, std::memory_order_release);
  }
  return fd;
}

void set_text(uint32_t& size, char*& field, const char* text) {
  if (!text) return;
  size = static_cast<uint32_t>(std::strlen(text) + 1);
  field = const_cast<char*>(text);
}

void print_size_line(const char* name, uint32_t size, const char* text) {
  if (size != 0)
    std::printf("log->%s: %u, 0x%lx, %s\n", name, size, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(text)),
                text);
}

}  // namespace

extern "C" int dravon_log_write(int level, const char* funcName, int line, const char* tag, const char* format, ...) {
  int fd = device();
  if (fd < 0) return -1;

  char* msg = nullptr;
  va_list ap;
  va_start(ap, format);
  int n = vasprintf(&msg, format, ap);
  va_end(ap);
  if (n < 0) {
    std::fputs("vasprintf() fail\n", stderr);
    return 0;
  }

  DravonLog log{};
  log.level = level;
  log.line = line;
  set_text(log.tagSize, log.tag, tag);
  set_text(log.msgSize, log.msg, msg);
  set_text(log.funcNameSize, log.funcName, funcName);
  log.time = static_cast<int32_t>(std::time(nullptr));
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  log.tv_sec = static_cast<int32_t>(tv.tv_sec);
  log.tv_usec = static_cast<int32_t>(tv.tv_usec);

  int result = 1;
  if (dravon_logdev_store(fd, &log) < 0) {
    std::perror("DRAVON_IOCSLOG");
    std::printf("tag: %s, msg: %s\n", tag ? tag : "(null)", msg);
    print_size_line("tagSize", log.tagSize, log.tag);
    print_size_line("msgSize", log.msgSize, log.msg);
    print_size_line("funcNameSize", log.funcNameSize, log.funcName);
    result = 0;
  }
  std::free(msg);
  return result;
}

extern "C" DravonLog* dravon_log_driver_read(void) {
  int fd = device();
  if (fd < 0) return nullptr;
  auto* log = static_cast<DravonLog*>(std::calloc(1, sizeof(DravonLog)));
  if (!log) return nullptr;
  if (dravon_logdev_query(fd, log) < 0) {
    std::perror("DRAVON_IOCQLOG");
    std::free(log);
    return nullptr;
  }
  bool ok = true;
  auto alloc = [&ok](uint32_t size, char*& field) {
    if (size != 0 && ok) ok = (field = static_cast<char*>(std::malloc(size))) != nullptr;
  };
  alloc(log->tagSize, log->tag);
  alloc(log->msgSize, log->msg);
  alloc(log->funcNameSize, log->funcName);
  if (!ok) {
    freeDravonLog(log);
    return nullptr;
  }
  if (dravon_logdev_get(fd, log) < 0) {
    std::perror("DRAVON_IOCGLOG");
    freeDravonLog(log);
    return nullptr;
  }
  return log;
}

extern "C" int setLastLogNum(int n) {
  int fd = device();
  if (fd < 0) return 0;
  int32_t count = n;
  if (dravon_logdev_last(fd, &count) < 0) {
    std::perror("DRAVON_IOCSLASTLOGS");
    return 0;
  }
  return n - count;
}

extern "C" void freeDravonLog(DravonLog* log) {
  if (!log) return;
  std::free(log->tag);
  std::free(log->msg);
  std::free(log->funcName);
  std::free(log);
}
