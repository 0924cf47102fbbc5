/* The log device's interface: the board's 56-byte record and its four ioctl requests, and the
 * device operations the library calls. Two builds provide the operations: "kernel" talks to the
 * board's driver at /dev/logmsg, "file" to the stand-in that every process of one DRAVON_ROOT shares. */
#ifndef DRAVONLOG_RECORD_H
#define DRAVONLOG_RECORD_H

#include <stddef.h>
#include <stdint.h>
#include <sys/ioctl.h>

#include "dravonlog.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DRAVON_LOG_RECORD_SIZE 56
#define DRAVON_LOG_DEVICE "/dev/logmsg"

/* Built with the host's _IOC encoding; on the 32-bit MIPS board these are 0x80386B01, 0x40386B02,
 * 0x40386B03 and 0x40046B04. */
#define DRAVON_IOCSLOG _IOC(_IOC_WRITE, 'k', 1, DRAVON_LOG_RECORD_SIZE)
#define DRAVON_IOCQLOG _IOC(_IOC_READ, 'k', 2, DRAVON_LOG_RECORD_SIZE)
#define DRAVON_IOCGLOG _IOC(_IOC_READ, 'k', 3, DRAVON_LOG_RECORD_SIZE)
#define DRAVON_IOCSLASTLOGS _IOC(_IOC_READ, 'k', 4, 4)

/* Byte offsets of the record's fields (32-bit little-endian words). */
enum {
  DRAVON_LOG_OFF_TIME = 4,
  DRAVON_LOG_OFF_TV_SEC = 8,
  DRAVON_LOG_OFF_TV_USEC = 12,
  DRAVON_LOG_OFF_LEVEL = 16,
  DRAVON_LOG_OFF_TAG_SIZE = 20,
  DRAVON_LOG_OFF_TAG = 24,
  DRAVON_LOG_OFF_MSG_SIZE = 28,
  DRAVON_LOG_OFF_MSG = 32,
  DRAVON_LOG_OFF_FUNC_SIZE = 36,
  DRAVON_LOG_OFF_FUNC = 40,
  DRAVON_LOG_OFF_LINE = 44
};

/* The record as the driver takes it: text addresses as 32-bit words (the board's pointers).
 * Addresses that do not fit 32 bits are stored as 0; only the kernel build, which is 32-bit, uses them. */
void dravon_log_encode(const DravonLog* log, unsigned char out[DRAVON_LOG_RECORD_SIZE]);
/* Reads the times, level, line and the three sizes back; the text pointers are left as they are. */
void dravon_log_decode(const unsigned char in[DRAVON_LOG_RECORD_SIZE], DravonLog* log);

/* Device operations, each 0 on success or -1 with errno set, like the ioctls they stand for. */
int dravon_logdev_open(void);                         /* a descriptor, or -1 */
int dravon_logdev_store(int fd, const DravonLog* log); /* DRAVON_IOCSLOG */
int dravon_logdev_query(int fd, DravonLog* log);       /* DRAVON_IOCQLOG: fills the three sizes */
int dravon_logdev_get(int fd, DravonLog* log);         /* DRAVON_IOCGLOG: fills the record and the buffers */
int dravon_logdev_last(int fd, int32_t* count);        /* DRAVON_IOCSLASTLOGS */

#ifdef __cplusplus
}
#endif

#endif /* DRAVONLOG_RECORD_H */
