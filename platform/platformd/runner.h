// "doSystem" of the platform stand-in: every command line is recorded; none is run unless a
// programs folder is set, and then only a simple command whose program is one of the gateway's own
// deliverables, started from that folder with an argument vector (never through a shell).
#pragma once

#include <cstdint>
#include <string>

namespace platformd {

class CommandRunner {
 public:
  CommandRunner(std::string programs_dir, std::string record_path);

  // Records `line` and, when allowed, runs it: in the background when it ends with '&' (result 0),
  // else waited for (result: its exit status). Lines that are only recorded give 0; a program that
  // cannot be started, or a foreground one that outlives the wait, gives -1.
  int32_t run(const std::string& line);
  // Records a board action that the stand-in does not carry out.
  void record(const std::string& action);

 private:
  std::string programs_dir_;
  std::string record_path_;
};

}  // namespace platformd
