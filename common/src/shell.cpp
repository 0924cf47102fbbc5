// Shell quoting and the splitting of simple command lines.
#include "dravon/shell.h"

#include <cstring>

namespace dravon {

std::string shell_quote(std::string_view value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::optional<SimpleCommand> split_simple_command(std::string_view line) {
  SimpleCommand cmd;
  std::string word;
  bool in_word = false;
  size_t i = 0;
  const size_t n = line.size();
  auto end_word = [&] {
    if (in_word) cmd.argv.push_back(std::move(word));
    word.clear();
    in_word = false;
  };
  while (i < n) {
    char c = line[i];
    if (c == ' ' || c == '\t') {
      end_word();
      ++i;
    } else if (c == '\'') {
      size_t close = line.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(line.substr(i + 1, close - i - 1));
      in_word = true;
      i = close + 1;
    } else if (c == '"') {
      in_word = true;
      for (++i;; ++i) {
        if (i >= n) return std::nullopt;
        char d = line[i];
        if (d == '"') break;
        if (d == '$' || d == '`') return std::nullopt;
        if (d == '\\' && i + 1 < n && std::strchr("\"\\$`", line[i + 1])) d = line[++i];
        word += d;
      }
      ++i;
    } else if (c == '\\') {
      if (i + 1 >= n) return std::nullopt;
      word += line[i + 1];
      in_word = true;
      i += 2;
    } else if (c == '&') {
      // Only a single trailing '&' is allowed: it sends the command to the background.
      if (line.find_first_not_of(" \t", i + 1) != std::string_view::npos) return std::nullopt;
      end_word();
      cmd.background = true;
      i = n;
    } else if (std::strchr(";|<>$`*?[]{}()~#\n\r", c)) {
      return std::nullopt;
    } else {
      word += c;
      in_word = true;
      ++i;
    }
  }
  end_word();
  if (cmd.argv.empty()) return std::nullopt;
  return cmd;
}

}  // namespace dravon
