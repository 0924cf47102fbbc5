// The agent's own log file "/tmp/velmorLog": whole texts appended under one mutex. The board's /tmp
// is RAM, so the file is capped: when a text would pass the cap it moves to "/tmp/velmorLog.1"
// (replacing the older one) and a new file starts.
#pragma once

#include <cstddef>

namespace velmor {

// Formats at most 1023 characters and appends them as they are (no line end added); dropped when
// the file cannot be opened.
void log2file(const char* format, ...) __attribute__((format(printf, 1, 2)));

constexpr size_t kDefaultLog2FileMax = 256 * 1024;
// The cap in bytes (the setting velmor_log_max); 0 means the default.
void SetLog2FileMax(size_t bytes);

}  // namespace velmor
