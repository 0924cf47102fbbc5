// The camera agent's logger: each message one line on standard output. The agent keeps no log file.
#pragma once

#include <cstddef>

class CameraLogUtil {
 public:
  // Longest message; a longer one is cut there.
  static constexpr size_t kMaxMessage = 1023;

  // The one instance; the first call also creates the agent's data folder. Not thread-safe: the
  // agent has one thread.
  static CameraLogUtil* getInstance();

  // Prints the formatted message with "%s\n" and flushes at once, so the line keeps its place
  // among the output of the commands the agent runs and survives a kill.
  void toLog(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  CameraLogUtil() = default;
  static CameraLogUtil* _singleton;
};
