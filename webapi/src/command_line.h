// Command lines that the web module has the platform process run ("doSystem"): the program and its
// fixed options as written, every value quoted, so that it reaches the program as one argument and
// never as shell syntax.
#pragma once

#include <string>
#include <string_view>

namespace dravon::webapi {

class CommandLine {
 public:
  explicit CommandLine(std::string_view program) : line_(program) {}

  // A fixed word of the command (an option such as "-k"), written as it is.
  CommandLine& word(std::string_view fixed);
  // A value from a request, a setting or another process: always quoted.
  CommandLine& value(std::string_view v);
  // Runs the program in the background (" &").
  CommandLine& background();

  const std::string& str() const { return line_; }

 private:
  std::string line_;
};

}  // namespace dravon::webapi
