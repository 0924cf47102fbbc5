// Reading back what the controller code logged: the test binary's log device lives in a temporary
// root set up before the first test (log_root.cpp).
#pragma once

#include <string>
#include <vector>

namespace dravon::test {

struct LoggedLine {
  int level;
  std::string tag;
  std::string msg;
};

// Writes a mark into the log; lines() gives what was logged after it (the ring keeps 2048 lines).
class LogCapture {
 public:
  LogCapture();
  std::vector<LoggedLine> lines() const;
  // True when some line after the mark has that level and message.
  bool has(int level, const std::string& msg) const;

 private:
  std::string mark_;
};

}  // namespace dravon::test
