// Building "doSystem" command lines with every value quoted.
#include "command_line.h"

#include "dravon/shell.h"

namespace dravon::webapi {

CommandLine& CommandLine::word(std::string_view fixed) {
  line_ += ' ';
  line_ += fixed;
  return *this;
}

CommandLine& CommandLine::value(std::string_view v) {
  line_ += ' ';
  line_ += shell_quote(v);
  return *this;
}

CommandLine& CommandLine::background() {
  line_ += " &";
  return *this;
}

}  // namespace dravon::webapi
