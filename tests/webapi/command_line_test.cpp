// Command lines for "doSystem": every value reaches the program as one argument, whatever shell
// syntax it holds, checked with the real shell.
#include <gtest/gtest.h>

#include "command_line.h"
#include "process.h"

namespace dravon::webapi {
namespace {

TEST(CommandLine, ValuesReachTheProgramAsOneArgumentEach) {
  const char* values[] = {
      "plain", "it's", "a'b'c", "x; reboot", "$(reboot)", "`reboot`", "line\nnext", "\"q\" $HOME *", "", "--",
  };
  for (const char* v : values) {
    CommandLine line("printf");
    line.value("[%s]").value(v).word("'|'").value(v);
    auto out = dravon::test::run({"sh", "-c", line.str()});
    EXPECT_EQ(out.exit_code, 0) << line.str();
    EXPECT_EQ(out.out, "[" + std::string(v) + "][|][" + v + "]") << line.str();
  }
  CommandLine update("update");
  update.word("-k").value("/tmp/uImage").word("-m").value("KVQB").word("-r").word("3").background();
  EXPECT_EQ(update.str(), "update -k '/tmp/uImage' -m 'KVQB' -r 3 &");
}

}  // namespace
}  // namespace dravon::webapi
