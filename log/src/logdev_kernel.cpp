// Log device operations on the board's kernel driver: one ioctl per operation on the 56-byte record.
// The driver follows the record's text addresses in the caller's memory, so this build is 32-bit only.
#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>

#include "dravon/paths.h"
#include "dravonlog_record.h"

static_assert(sizeof(void*) == 4, "the kernel log driver takes 32-bit text addresses");

extern "C" int dravon_logdev_open(void) { return open(dravon::root_path(DRAVON_LOG_DEVICE).c_str(), O_RDWR); }

extern "C" int dravon_logdev_store(int fd, const DravonLog* log) {
  unsigned char rec[DRAVON_LOG_RECORD_SIZE];
  dravon_log_encode(log, rec);
  return ioctl(fd, DRAVON_IOCSLOG, rec) < 0 ? -1 : 0;
}

extern "C" int dravon_logdev_query(int fd, DravonLog* log) {
  unsigned char rec[DRAVON_LOG_RECORD_SIZE] = {};
  if (ioctl(fd, DRAVON_IOCQLOG, rec) < 0) return -1;
  dravon_log_decode(rec, log);
  return 0;
}

extern "C" int dravon_logdev_get(int fd, DravonLog* log) {
  unsigned char rec[DRAVON_LOG_RECORD_SIZE];
  dravon_log_encode(log, rec);  // the sizes and the reader's buffers
  if (ioctl(fd, DRAVON_IOCGLOG, rec) < 0) return -1;
  dravon_log_decode(rec, log);
  return 0;
}

extern "C" int dravon_logdev_last(int fd, int32_t* count) { return ioctl(fd, DRAVON_IOCSLASTLOGS, count) < 0 ? -1 : 0; }
