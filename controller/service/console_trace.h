// The console echo of the JSON, D-Bus and camera code: lines on standard output, coloured by their
// threshold (0 error, 2 warning, 3 information, 4 detail), printed when the trace level (set by
// the JSON command "debug") reaches the threshold.
#pragma once

int dbg_lvl_get();
void dbg_lvl_set(int level);

void ConsoleTrace(int threshold, const char* func, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
#define CONSOLE_TRACE(threshold, ...) ConsoleTrace((threshold), __func__, __LINE__, __VA_ARGS__)
