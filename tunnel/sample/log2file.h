// The agent's own log file "/tmp/velmorLog": whole texts appended under one mutex, never rotated.
#pragma once

namespace velmor {

// Formats at most 1023 characters and appends them as they are (no line end added); dropped when
// the file cannot be opened.
void log2file(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace velmor
