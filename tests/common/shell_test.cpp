// Quoting values for the shell and splitting simple command lines.
#include <gtest/gtest.h>

#include "dravon/shell.h"

namespace {

using dravon::split_simple_command;

TEST(Shell, SplitsSimpleCommandLines) {
  struct Case {
    const char* line;
    std::vector<std::string> argv;
    bool background;
  } cases[] = {
      {"update -k /tmp/uImage -m KVQB -r 3 &", {"update", "-k", "/tmp/uImage", "-m", "KVQB", "-r", "3"}, true},
      {"  sysguard  ", {"sysguard"}, false},
      {"app 'a b' \"c d\" e\\ f", {"app", "a b", "c d", "e f"}, false},
      {"x 'it'\\''s' \"q\\\"uote\"", {"x", "it's", "q\"uote"}, false},
      {"x ''", {"x", ""}, false},
      {"x 'a;b|c$(d)`e`&f>g'", {"x", "a;b|c$(d)`e`&f>g"}, false},
      {"x a&", {"x", "a"}, true},
  };
  for (const auto& c : cases) {
    auto cmd = split_simple_command(c.line);
    ASSERT_TRUE(cmd) << c.line;
    EXPECT_EQ(cmd->argv, c.argv) << c.line;
    EXPECT_EQ(cmd->background, c.background) << c.line;
  }
}

TEST(Shell, RefusesLinesThatNeedAShell) {
  for (const char* line : {"", "   ", "&", "a; rm -rf /", "a | b", "a && b", "a & b", "a > f", "a < f", "echo $HOME",
                           "echo `id`", "a \"$(id)\"", "ls *", "a 'unclosed", "a \"unclosed", "a\\", "a\nb"})
    EXPECT_FALSE(split_simple_command(line)) << line;
}

TEST(Shell, QuotedValuesComeBackAsOneWord) {
  for (std::string value : {"", "plain", "two words", "it's", "'; rm -rf / #", "$(id) `id` \"x\" \\ & | > *"}) {
    auto cmd = split_simple_command("prog " + dravon::shell_quote(value));
    ASSERT_TRUE(cmd) << value;
    ASSERT_EQ(cmd->argv.size(), 2u) << value;
    EXPECT_EQ(cmd->argv[1], value);
  }
}

}  // namespace
