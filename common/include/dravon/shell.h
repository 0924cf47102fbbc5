// Command lines as the board's shell reads them: quoting a value so that it reaches the program as
// one argument, and splitting a simple command line back into its argument vector.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravon {

// `value` in single quotes, with every ' written as '\'' : the shell passes it on as one argument
// and expands nothing inside it.
std::string shell_quote(std::string_view value);

struct SimpleCommand {
  std::vector<std::string> argv;
  bool background = false;  // the line ended with '&'
};

// Splits a simple command line ("prog arg 'quoted arg' \"x\" &") into words as the shell would.
// Lines that need a real shell (;, |, &&, redirections, $, backquotes, globs, a lone & elsewhere
// than at the end) or that are unbalanced or empty give nothing.
std::optional<SimpleCommand> split_simple_command(std::string_view line);

}  // namespace dravon
