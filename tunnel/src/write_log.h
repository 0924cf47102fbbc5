// The kit's console log: one line per call on standard output, below a process-wide threshold.
#pragma once

#include <atomic>

namespace velmor {

// Lines of a level above this are not printed; 0 lets only "[error]" lines through.
extern std::atomic<int> s_nP2PLogLevel;

// Levels 0 to 6: "[error]", "[warn]", "[info]", "[info1]", "[info2]", "[debug1]", "[debug2]".
void WriteLog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

}  // namespace velmor
