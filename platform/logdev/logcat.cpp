// dravon-logcat [-n N]: prints the last N (default 50) records of the log device, oldest first,
// as "time.usec L tag function:line message".
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dravonlog.h"

int main(int argc, char** argv) {
  int n = 50;
  if (argc == 3 && std::strcmp(argv[1], "-n") == 0) {
    n = std::atoi(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [-n N]\n", argv[0]);
    return 2;
  }
  int reads = setLastLogNum(n);
  for (int i = 0; i < reads; ++i) {
    DravonLog* log = dravon_log_driver_read();
    if (!log) break;
    char when[32];
    time_t t = log->tv_sec;
    struct tm tm;
    std::strftime(when, sizeof when, "%H:%M:%S", localtime_r(&t, &tm));
    char level = log->level >= 2 && log->level <= 6 ? "VDIWE"[log->level - 2] : '?';
    std::printf("%s.%06d %c %s %s:%d %s", when, log->tv_usec, level, log->tag ? log->tag : "-",
                log->funcName ? log->funcName : "-", log->line, log->msg ? log->msg : "\n");
    if (log->msg && (log->msgSize < 2 || log->msg[log->msgSize - 2] != '\n')) std::putchar('\n');
    freeDravonLog(log);
  }
  return 0;
}
