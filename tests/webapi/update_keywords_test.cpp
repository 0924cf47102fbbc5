// The firmware-update keywords through a real Apache: the `checkupdate` command lines, the
// running-program guards (programs laid out under the root's /proc), the progress of `checkupdate`
// (a stand-in) and of the real updater, and the watchdog's whole-flash rewrite.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "dravon/fileio.h"
#include "dravon/mtd.h"
#include "web_fixture.h"

namespace dravon::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

class UpdateKeywords : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    if (IsSkipped()) return;
    checkupdate_.on_call<std::string, int32_t>("com.DravonTech.checkupdate", "getupdatestatus",
                                               [](const int32_t&) { return std::string("download 42 %"); });
    checkupdate_.start();
    start();
  }

  // A process of `program` with that pid in the root's process table.
  void runs(int pid, const std::string& program) {
    std::string dir = root("/proc/" + std::to_string(pid));
    ASSERT_TRUE(make_dirs(dir));
    ASSERT_TRUE(write_file_atomic(dir + "/cmdline", program + std::string("\0-v\0", 4)));
  }
  void ends(int pid) { std::filesystem::remove_all(root("/proc/" + std::to_string(pid))); }

  struct Row {
    std::string query;
    std::string body;
    std::vector<std::string> commands;  // run through "doSystem" by this request
  };
  void check(const std::vector<Row>& rows) {
    for (const auto& row : rows) {
      size_t before = do_system_commands().size();
      EXPECT_EQ(network(row.query), row.body) << row.query;
      auto commands = do_system_commands();
      EXPECT_EQ(std::vector<std::string>(commands.begin() + before, commands.end()), row.commands) << row.query;
    }
  }

  FakeDaemon checkupdate_{"com.dravon-tech.www.checkupdate"};
};

TEST_F(UpdateKeywords, CommandsWhileNothingUpdates) {
  const std::string s63(63, 's'), s64(64, 's');
  check({
      {"getupdatestatus=1", "(null)<br>getupdatestatus done", {}},
      // The platform stand-in records the lines and runs none of them: its result is 0.
      {"checkuimage=3", "0<br>checkuimage done", {"checkupdate -r 3 -m KVQB"}},
      {"updateuimage=3", "updateuimage done", {"checkupdate -r 3 -d /tmp/uImage -m KVQB &"}},
      {"checkupdate=1", "0<br>checkupdate done", {"checkupdate -v 1.90 -m KVQB"}},
      // The server argument is used from 4 characters on; 64 or more run nothing.
      {"update=abc", "update done", {"checkupdate -v 1.90 -d /tmp/uImage -m KVQB &"}},
      {"update=abcd", "update done", {"checkupdate -v 1.90 -d /tmp/uImage -s abcd -m KVQB &"}},
      {"update=" + s63, "update done", {"checkupdate -v 1.90 -d /tmp/uImage -s " + s63 + " -m KVQB &"}},
      {"update=" + s64, "update failed", {}},
      {"updateuboot=anything", "updateuboot done", {}},
  });
  EXPECT_TRUE(watchdog_.received("rewriteEntire").empty());
}

TEST_F(UpdateKeywords, GuardsWhileCheckupdateOrTheUpdaterRuns) {
  runs(4242, "update");
  check({
      // The updater runs but has no bus name here: no reply.
      {"getupdatestatus=1", "(null)<br>getupdatestatus done", {}},
      {"checkuimage=3", "0<br>checkuimage failed", {}},
      {"updateuimage=3", "updateuimage failed", {}},
      {"checkupdate=1", "0<br>checkupdate failed", {}},
      {"update=abcd", "update failed", {}},
  });
  ends(4242);
  runs(77, "checkupdate");
  check({
      {"getupdatestatus=1", "download 42 %<br>getupdatestatus done", {}},
      {"checkupdate=1", "0<br>checkupdate failed", {}},
      {"update=abcd", "update failed", {}},
      // Only the updater keeps these out.
      {"checkuimage=3", "0<br>checkuimage done", {"checkupdate -r 3 -m KVQB"}},
  });
  EXPECT_THAT(checkupdate_.received("getupdatestatus"), ElementsAre("1"));
}

TEST_F(UpdateKeywords, WithoutTheWatchdogsVersion) {
  firmware_version_ = false;
  check({
      {"checkupdate=1", "checkupdate failed", {}},
      {"update=abc", "update done", {"checkupdate -v (null) -d /tmp/uImage -m KVQB &"}},
  });
}

TEST_F(UpdateKeywords, ReflashSignalsOnlyAPlainFileName) {
  const std::pair<std::string, std::string> rows[] = {
      {"whole-1.2_b.bin", "reflash done"}, {"..%252Fetc%252Fpasswd", "reflash failed"}, {".", "reflash failed"},
      {"..", "reflash failed"},           {"a%2520b", "reflash failed"},                 {"", "reflash failed"},
      {"%252Ftmp%252Fx", "reflash failed"},
  };
  for (const auto& [value, body] : rows) EXPECT_EQ(network("reflash=" + value), body) << value;
  EXPECT_TRUE(eventually([&] { return !watchdog_.received("rewriteEntire").empty(); }));
  EXPECT_THAT(watchdog_.received("rewriteEntire"), ElementsAre("whole-1.2_b.bin"));
}

// The recorded lines, run by a real shell with a stand-in `checkupdate` that prints its arguments:
// each request value arrives as one argument, and nothing else runs.
TEST_F(UpdateKeywords, RequestValuesReachCheckupdateAsOneArgumentEach) {
  const std::string ran = root("/ran");
  const std::string values[] = {
      "it's",  "a\"b c", "x; touch " + ran, "$(touch " + ran + ")", "`touch " + ran + "`", "line\nnext",
      "-rfx", "%41&b=1",
  };
  std::vector<std::string> expected;
  for (const auto& v : values) {
    const std::string twice = url_encode(url_encode(v));
    EXPECT_EQ(network("checkuimage=" + twice), "0<br>checkuimage done") << v;
    EXPECT_EQ(network("updateuimage=" + twice), "updateuimage done") << v;
    EXPECT_EQ(network("update=" + twice), "update done") << v;
    expected.push_back("[-r][" + v + "][-m][KVQB]");
    expected.push_back("[-r][" + v + "][-d][/tmp/uImage][-m][KVQB]");
    expected.push_back("[-v][1.90][-d][/tmp/uImage][-s][" + v + "][-m][KVQB]");
  }
  const std::string bin = root("/stand-ins");
  ASSERT_TRUE(make_dirs(bin));
  // One write per run: runs in the background print side by side.
  ASSERT_TRUE(write_file_atomic(bin + "/checkupdate",
                                "#!/bin/sh\nline=\nfor a; do line=\"$line[$a]\"; done\nprintf '%s\\n' \"$line\"\n", 0755));
  std::string script = read_file(root("/var/log/doSystem.log")).value_or("") + "wait\n";
  RunResult out = run({"env", "PATH=" + bin + ":/usr/bin:/bin", "sh", "-c", script});
  EXPECT_EQ(out.exit_code, 0);
  // Background runs may finish in any order; a value's newline ends a printed line too.
  std::vector<std::string> printed;
  std::istringstream in(out.out);
  for (std::string l; std::getline(in, l);) printed.push_back(l);
  std::vector<std::string> wanted;
  for (const auto& e : expected) {
    std::istringstream lines(e);
    for (std::string l; std::getline(lines, l);) wanted.push_back(l);
  }
  std::sort(printed.begin(), printed.end());
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(printed, wanted);
  EXPECT_FALSE(read_file(ran)) << "a value ran as a command";
}

// The real updater writing a raw image into the flash stand-in, held at its first write.
TEST_F(UpdateKeywords, TheRunningUpdatersProgressAndItsGuard) {
  ASSERT_TRUE(mtd::create_flash({{"ALL", 0x100000}}));
  ASSERT_TRUE(write_file_atomic(root("/tmp/whole.bin"), std::string(0x10000, 'w')));
  ASSERT_TRUE(write_file_atomic(mtd::faults_path(), "mtd0 hold write\n"));
  Process updater = Process::start({UPDATE_BIN, "-m", "KVQB", "-d", "/tmp/whole.bin", "-r", "0"});
  ASSERT_TRUE(eventually([] { return read_file(mtd::held_path()).has_value(); }, std::chrono::seconds(10)));
  runs(updater.pid(), "update");

  EXPECT_EQ(network("getupdatestatus=1"), "updating<br>getupdatestatus done");
  EXPECT_EQ(network("checkuimage=3"), "0<br>checkuimage failed");

  ASSERT_TRUE(write_file_atomic(mtd::faults_path(), ""));
  auto status = updater.wait(std::chrono::seconds(10));
  ASSERT_TRUE(status && WIFEXITED(*status));
  ends(updater.pid());
  EXPECT_EQ(network("getupdatestatus=1"), "(null)<br>getupdatestatus done");
  EXPECT_THAT(do_system_commands(), IsEmpty());
}

}  // namespace
}  // namespace dravon::test
