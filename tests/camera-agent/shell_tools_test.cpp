// The agent's shell tools run for real through /bin/sh: the MAC from a fake ifconfig, values reaching
// fake programs intact, the printed command lines, the refusal of over-long commands and URLs, and
// the logger's lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "camera_log.h"
#include "portal.h"
#include "shell_tools.h"
#include "tavlo_fixture.h"
#include "temp_dir.h"

namespace {

using Lines = std::vector<std::string>;
using tavlo_test::readLines;
using tavlo_test::writeFile;

class ShellTools : public ::testing::Test {
 protected:
  ShellTools() : bin_(dir_ / "bin"), path_((std::filesystem::create_directories(dir_ / "bin"), bin_)) {
    std::filesystem::create_directories(root_ / "etc");
  }

  // A fake ifconfig that prints `text`.
  void ifconfig(const std::string& text) {
    writeFile(dir_ / "ifconfig.out", text);
    writeFile(bin_ + "/ifconfig", "#!/bin/sh\ncat '" + dir_ / "ifconfig.out" + "'\n", 0755);
  }

  dravon::test::TempRoot root_;
  dravon::test::TempDir dir_{"tavlo-tools"};
  std::string bin_;
  tavlo_test::PathPrefix path_;
};

TEST_F(ShellTools, MacFromIfconfig) {
  const struct {
    std::string output, mac;
  } cases[] = {
      {tavlo_test::ifconfigOutput("00:11:22:AA:BB:CC"), "001122AABBCC"},
      {tavlo_test::ifconfigOutput("00:11:22:aa:bb:cc"), "001122aabbcc"},  // letter case as printed
      // The first interface that has an address.
      {"eth0      Link encap:Ethernet  HWaddr 02:00:00:00:00:01\n"
       "eth1      Link encap:Ethernet  HWaddr 02:00:00:00:00:02\n",
       "020000000001"},
      // Debian's ifconfig prints "ether" lines: no HWaddr line, no MAC.
      {"eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n"
       "        ether 02:00:00:00:00:01  txqueuelen 1000  (Ethernet)\n",
       ""},
      {"", ""},
      // The fifth word of the HWaddr lines, even when it is not where an address stands.
      {"eth0 HWaddr 02:00:00:00:00:01\neth1 Link encap:Ethernet HWaddr 02:00:00:00:00:02\n", ""},
      // Only 12 hex digits count: anything else would reach command lines and the bootstrap.
      {tavlo_test::ifconfigOutput("00:11:22:33:44"), ""},
      {tavlo_test::ifconfigOutput("00:11:22:33:44:55:66"), ""},
      {tavlo_test::ifconfigOutput("00-11-22-33-44-55"), ""},
      {tavlo_test::ifconfigOutput("00:11:22:33:44:5G"), ""},
      {tavlo_test::ifconfigOutput("0011:2233:4455;reboot"), ""},
      {tavlo_test::ifconfigOutput("$(reboot)"), ""},
  };
  for (const auto& c : cases) {
    ifconfig(c.output);
    EXPECT_EQ(getMacByCommand(), c.mac) << c.output;
  }
  // No ifconfig at all.
  std::filesystem::remove(bin_ + "/ifconfig");
  tavlo_test::PathPrefix restore(bin_);
  ::setenv("PATH", bin_.c_str(), 1);
  EXPECT_EQ(getMacByCommand(), "");
}

TEST_F(ShellTools, UrlWithQuotesAndShellWordsReachesWgetIntact) {
  const std::string record = dir_ / "wget.args";
  tavlo_test::fakeTool(bin_, "wget", record, "echo 'the body'");
  const std::string url = "http://h:80/x.php?a='1'&b=$(touch /tmp/no)&c=`id`;d=\"q\" |e";
  EXPECT_EQ(myCurl(url), "the body\n");
  EXPECT_EQ(readLines(record), (Lines{"-qO-", url}));
}

TEST_F(ShellTools, DownloadPrintsItsCommandTwiceAndQuotesAPathWithABlank) {
  const std::string record = dir_ / "wget.args";
  const std::string file = dir_ / "with blank/tavlo_bootstrap";
  std::filesystem::create_directories(dir_ / "with blank");
  tavlo_test::fakeTool(bin_, "wget", record, "case \"$3\" in */none) ;; *) echo program > \"$2\" ;; esac");
  tavlo_test::StdoutCapture out(dir_ / "out");
  EXPECT_TRUE(myCurlToFile("http://h:80/GetBootstrap.php?MAC=001122AABBCC", file));
  // No file afterwards: false.
  EXPECT_FALSE(myCurlToFile("http://h:80/none", dir_ / "never"));
  out.stop();
  const std::string cmd = "wget -O '" + file + "' 'http://h:80/GetBootstrap.php?MAC=001122AABBCC'";
  const std::string none = "wget -O " + dir_ / "never" + " 'http://h:80/none'";
  EXPECT_EQ(out.text(), "myCurl cmd: " + cmd + "\n" + cmd + "\nmyCurl cmd: " + none + "\n" + none + "\n");
  EXPECT_EQ(readLines(record),
            (Lines{"-O", file, "http://h:80/GetBootstrap.php?MAC=001122AABBCC", "-O", dir_ / "never", "http://h:80/none"}));
  EXPECT_EQ(tavlo_test::readText(file), "program\n");
}

TEST_F(ShellTools, CommandsAndFiles) {
  // The whole output, far beyond one 128-byte piece.
  EXPECT_EQ(sendCmd("head -c 1000 /dev/zero | tr '\\0' a"), std::string(1000, 'a'));
  EXPECT_EQ(sendCmd("exit 3"), "");

  const std::string nested = dir_ / "a b/c'd/e";
  EXPECT_TRUE(createFolderRecursive(nested));
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  writeFile(dir_ / "plain", "x");
  EXPECT_FALSE(createFolderRecursive(dir_ / "plain/sub"));

  EXPECT_TRUE(checkFileExist(dir_ / "plain"));
  EXPECT_FALSE(checkFileExist(dir_ / "missing"));
}

TEST_F(ShellTools, KillAllPrintsItsCommandAndRunsIt) {
  const std::string record = dir_ / "killall.args";
  tavlo_test::fakeTool(bin_, "killall", record);
  tavlo_test::StdoutCapture out(dir_ / "out");
  killAllProc("tavlo_bootstrap");
  out.stop();
  EXPECT_EQ(out.text(), "killall tavlo_bootstrap 1>/dev/null 2>&1\n");
  EXPECT_EQ(readLines(record), (Lines{"tavlo_bootstrap"}));
}

// A command beyond 1023 characters and a URL beyond 255 are refused with a log line and nothing runs:
// a cut command or URL would do or fetch something else.
TEST_F(ShellTools, OverlongCommandsAndUrlsAreRefusedNotCut) {
  const std::string record = dir_ / "wget.args";
  tavlo_test::fakeTool(bin_, "wget", record);
  tavlo_test::StdoutCapture out(dir_ / "out");
  EXPECT_EQ(toCmd(false, "%s", std::string(1024, 'x').c_str()), "");
  // The quiet suffix is counted.
  EXPECT_EQ(toCmd(true, "%s", std::string(1007, 'x').c_str()).size(), 1023u);
  EXPECT_EQ(toCmd(true, "%s", std::string(1008, 'x').c_str()), "");
  std::string deep = dir_.path();
  while (deep.size() < 1020) deep += "/d";
  EXPECT_FALSE(createFolderRecursive(deep));
  EXPECT_EQ(sendCmd(""), "");
  EXPECT_EQ(runCmd(""), -1);

  const std::string host(230, 'h');
  writeFile(root_ / "etc/tavlo_init.conf", "portal_host=" + host + "\n");
  const std::string longUrl = "http://" + host + ":80/GetBootstrap.php?MAC=001122AABBCC";
  EXPECT_EQ(getBootstrapApi("001122AABBCC"), "");
  EXPECT_EQ(myCurl(getBootstrapApi("001122AABBCC")), "");
  EXPECT_FALSE(myCurlToFile(getBootstrapApi("001122AABBCC"), dir_ / "file"));
  const std::string longCommandUrl = "http://h/" + std::string(1010, 'p');
  EXPECT_EQ(myCurl(longCommandUrl), "");
  out.stop();

  EXPECT_FALSE(std::filesystem::exists(dir_ / "d"));
  EXPECT_FALSE(std::filesystem::exists(record)) << "wget ran";
  auto command = [](size_t n) { return "Command refused: " + std::to_string(n) + " characters, at most 1023"; };
  const std::string url = "URL refused: " + std::to_string(longUrl.size()) + " characters, at most 255";
  const Lines expected{command(1024), command(1024), command(std::string("mkdir -p ").size() + deep.size()),
                       url,           url,           url,
                       command(std::string("wget -qO- ''").size() + longCommandUrl.size())};
  EXPECT_EQ(readLines(dir_ / "out"), expected);
}

TEST_F(ShellTools, LogLines) {
  tavlo_test::StdoutCapture out(dir_ / "out");
  CameraLogUtil::getInstance()->toLog("%s sleep %d s", "tavlo_init", 60);
  CameraLogUtil::getInstance()->toLog("%s", std::string(2000, 'L').c_str());
  out.stop();
  EXPECT_EQ(out.text(), "tavlo_init sleep 60 s\n" + std::string(1023, 'L') + "\n");
}

}  // namespace
