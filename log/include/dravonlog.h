/* libdravonlog: the gateway's tagged log records, handed one by one to the log device that the
 * watchdog reads back, and the two time-zone tables. Callable from any thread of any process. */
#ifndef DRAVONLOG_H
#define DRAVONLOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One log record as a reader gets it back. On the device it is the 56-byte record of the board
 * (see dravonlog_record.h); here the three texts are buffers owned by the record. A size of 0 means
 * the text is absent and its pointer is NULL; otherwise the size counts the terminating NUL. */
typedef struct DravonLog {
  int32_t time;     /* seconds since the epoch, taken just before the write */
  int32_t tv_sec;   /* time of day: seconds */
  int32_t tv_usec;  /* time of day: microseconds */
  int32_t level;    /* 2 verbose, 3 detail, 4 notable, 5 warning, 6 error */
  uint32_t tagSize;
  char* tag;
  uint32_t msgSize;
  char* msg;
  uint32_t funcNameSize;
  char* funcName;
  int32_t line;
} DravonLog;

/* Formats one message and stores it with the caller's level, function, line and tag.
 * 1 stored; 0 formatting, allocation or the device failed; -1 the device cannot be opened. */
int dravon_log_write(int level, const char* funcName, int line, const char* tag, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

/* The next record, or NULL; release it with freeDravonLog. */
DravonLog* dravon_log_driver_read(void);

/* Positions the following reads at the last n records; returns how many reads to make (0 on failure). */
int setLastLogNum(int n);

/* Frees a record from dravon_log_driver_read with its texts; NULL is ignored. */
void freeDravonLog(DravonLog* log);

/* The time-zone tables: 52 rows, a zone label and a zone name at each index. */
extern const char* const timeZone[52];
extern const char* const GMT_idx[52];

/* The row's text, or "" past the last row. The texts are the library's. */
const char* sdk_tz_get(uint32_t index);
const char* sdk_gmt_get(uint32_t index);
int sdk_tz_count(void);
int sdk_gmt_count(void);

#ifdef __cplusplus
}
#endif

/* The usual call: the calling function's name and line filled in. */
#define DRAVON_LOG(level, tag, ...) dravon_log_write((level), __func__, __LINE__, (tag), __VA_ARGS__)

#endif /* DRAVONLOG_H */
