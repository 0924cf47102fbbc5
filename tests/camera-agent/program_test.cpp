// tavlo_init as a process, each run in a PID namespace of its own (so the real killall sees only the
// test's processes), against the loopback portal stub: its first cycle in each case, the single-
// instance guard, the pid-file retries, and the kill of the bootstrap program on SIGTERM. Last, end
// to end in network namespaces: the MAC of a real interface eth2.2, read by busybox's ifconfig,
// reaches the portal and the bootstrap program through GNU wget.
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "md5.h"
#include "netns_sweep.h"
#include "process.h"
#include "tavlo_fixture.h"
#include "temp_dir.h"

namespace {

using dravon::test::eventually;
using dravon::test::Process;
using Lines = std::vector<std::string>;
using tavlo_test::readLines;
using tavlo_test::readText;
using namespace std::chrono_literals;

const std::string kSleepLine = "tavlo_init sleep 60 s\n";
const std::string kKillLine = "killall tavlo_bootstrap 1>/dev/null 2>&1\n";
// The lines up to the decision, and those of a run of the served program.
const std::string kAsking = "Get mac ...\nMac : 02AB00C0FFEE\nGet boostrap ...\n";
const std::string kRun = "Get boostrap success and then execute bootstrap\nbootstrap v1 02AB00C0FFEE\nLeave bootstrap\n";

std::vector<pid_t> childrenOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> out;
  for (pid_t child; in >> child;) out.push_back(child);
  return out;
}

// The agent in a PID namespace of its own: unshare starts a shell as the namespace's first process,
// which runs `before` (e.g. a mount), then the agent (standard output into `dir`/agent.out), records its
// exit status in `dir`/agent.status and stays, so the namespace outlives the agent.
class AgentRun {
 public:
  AgentRun(const std::string& dir, const std::string& root, const std::string& bin, const std::string& before = "",
           const std::vector<std::string>& prefix = {})
      : dir_(dir) {
    std::vector<std::string> argv = prefix;
    const std::string script = before + "\n\"$@\" 2>>'" + dir + "/agent.err'\necho $? > '" + dir +
                               "/agent.status'\nexec sleep 60\n";
    argv.insert(argv.end(), {"unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "/bin/sh", "-c", script, "sh",
                             TAVLO_INIT_BIN});
    process_ = Process::start(argv, environment(root, bin), dir + "/agent.out");
  }
  ~AgentRun() {
    process_.stop(0ms);
    // A sanitizer's report in the agent fails the test.
    const std::string err = readText(dir_ + "/agent.err");
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
  }

  static std::vector<std::string> environment(const std::string& root, const std::string& bin) {
    return {"DRAVON_ROOT=" + root, "PATH=" + bin + ":/usr/sbin:/usr/bin:/sbin:/bin", "http_proxy="};
  }

  std::string output() const { return readText(dir_ + "/agent.out"); }
  // Waits until the output holds `text`.
  bool waitFor(const std::string& text, std::chrono::milliseconds timeout = 20s) const {
    return eventually([&] { return output().find(text) != std::string::npos; }, timeout);
  }
  // The exit status of the agent, once it ended.
  std::string status(std::chrono::milliseconds timeout = 10s) const {
    eventually([&] { return !readText(dir_ + "/agent.status").empty(); }, timeout);
    return readText(dir_ + "/agent.status");
  }
  // The agent's process id as this test sees it: the child of the namespace's shell.
  pid_t pid() const {
    pid_t agent = -1;
    eventually([&] {
      for (pid_t shell : childrenOf(process_.pid()))
        for (pid_t child : childrenOf(shell)) agent = child;
      return agent > 0;
    });
    return agent;
  }

 private:
  std::string dir_;
  Process process_;
};

class Program : public ::testing::Test {
 protected:
  Program() {
    for (const char* sub : {"/etc", "/var/run"}) std::filesystem::create_directories(root_ + sub);
    std::filesystem::create_directories(bin_);
    ifconfig(tavlo_test::ifconfigOutput("02:AB:00:C0:FF:EE"));
  }

  void ifconfig(const std::string& text) {
    tavlo_test::writeFile(dir_ / "ifconfig.out", text);
    tavlo_test::writeFile(bin_ + "/ifconfig", "#!/bin/sh\ncat '" + dir_ / "ifconfig.out" + "'\n", 0755);
  }
  // The portal stub serving dir_/served, named in the agent's settings.
  std::unique_ptr<tavlo_test::PortalStub> startPortal(const std::string& check = "digest") {
    auto stub = std::make_unique<tavlo_test::PortalStub>(dir_.path(), dir_ / "served", check);
    portal("127.0.0.1", stub->port());
    return stub;
  }
  void portal(const std::string& host, int port) {
    tavlo_test::writeFile(root_ + "/etc/tavlo_init.conf", "portal_host=" + host + "\nportal_port=" + std::to_string(port) + "\n");
  }
  // The program the portal serves (and its digest).
  std::string serve(const std::string& version) {
    const std::string program = tavlo_test::bootstrapProgram(dir_.path(), version);
    tavlo_test::writeFile(dir_ / "served", program);
    return md5(program);
  }
  // A local copy of the program, as an earlier cycle left it.
  void keepLocal(const std::string& version) {
    std::filesystem::create_directories(root_ + "/mnt/DravonData/tavlo");
    tavlo_test::writeFile(program_, tavlo_test::bootstrapProgram(dir_.path(), version));
  }
  std::string downloadLine(int port) const {
    return "wget -O " + program_ + " 'http://127.0.0.1:" + std::to_string(port) + "/GetBootstrap.php?MAC=02AB00C0FFEE'";
  }

  dravon::test::TempDir dir_{"tavlo-program"};
  std::string root_ = dir_ / "root";
  std::string bin_ = dir_ / "bin";
  std::string program_ = root_ + "/mnt/DravonData/tavlo/tavlo_bootstrap";
  const std::string check_ = "GET /CheckBootstrap.php?MAC=02AB00C0FFEE&BOOTSTRAP_MD5=";
  const std::string get_ = "GET /GetBootstrap.php?MAC=02AB00C0FFEE";
};

TEST_F(Program, FirstCycleDownloadsConfirmsRunsThenEndsOnSigterm) {
  const std::string digest = serve("v1");
  const auto stub = startPortal();
  AgentRun agent(dir_.path(), root_, bin_);
  ASSERT_TRUE(agent.waitFor(kSleepLine)) << agent.output();
  const std::string download = downloadLine(stub->port());
  EXPECT_EQ(agent.output(), kAsking + "myCurl cmd: " + download + "\n" + download + "\n" + kRun + kSleepLine);
  EXPECT_EQ(stub->requests(), (Lines{check_, get_, check_ + digest}));
  EXPECT_EQ(readLines(dir_ / "bootstrap.args"), Lines{"02AB00C0FFEE"});
  struct stat st {};
  ASSERT_EQ(::stat(program_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  // The bootstrap program does not hold the agent's lock.
  const std::string fds = readText(dir_ / "bootstrap.fds");
  EXPECT_NE(fds, "");
  EXPECT_EQ(fds.find("tavlo_init.pid"), std::string::npos) << fds;

  ::kill(agent.pid(), SIGTERM);
  EXPECT_EQ(agent.status(), "0\n");
  EXPECT_EQ(agent.output().substr(agent.output().size() - kKillLine.size()), kKillLine);
}

TEST_F(Program, CurrentProgramRunsWithoutDownload) {
  const std::string digest = serve("v1");
  keepLocal("v1");
  const auto stub = startPortal();
  AgentRun agent(dir_.path(), root_, bin_);
  ASSERT_TRUE(agent.waitFor(kSleepLine)) << agent.output();
  EXPECT_EQ(agent.output(), kAsking + kRun + kSleepLine);
  EXPECT_EQ(stub->requests(), Lines{check_ + digest});
}

// Nothing runs unless the portal's answer is exactly "1" for the file's digest: "1" with a line end
// leads to a download that is not confirmed either; a refused confirmation; a portal that is down.
TEST_F(Program, NothingRunsWithoutConfirmation) {
  const struct {
    std::string check;  // the stub's answers, or "down"
    bool local;         // a current program is there before
  } cases[] = {{"newline", true}, {"never", false}, {"down", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.check);
    std::filesystem::remove_all(root_ + "/mnt");
    std::filesystem::remove(dir_ / "portal.log");
    const std::string digest = serve("v1");
    if (c.local) keepLocal("v1");
    std::unique_ptr<tavlo_test::PortalStub> stub;
    int port = 1;  // nothing listens there
    if (c.check != "down") {
      stub = startPortal(c.check);
      port = stub->port();
    } else {
      portal("127.0.0.1", port);
    }
    AgentRun agent(dir_.path(), root_, bin_);
    ASSERT_TRUE(agent.waitFor(kSleepLine)) << agent.output();
    const std::string download = downloadLine(port);
    EXPECT_EQ(agent.output(), kAsking + "myCurl cmd: " + download + "\n" + download + "\n" + kSleepLine);
    if (stub) {
      EXPECT_EQ(stub->requests(), (Lines{check_ + (c.local ? digest : ""), get_, check_ + digest}));
    }
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bootstrap.args"));
  }
}

TEST_F(Program, EmptyMacAsksNothing) {
  serve("v1");
  const auto stub = startPortal();
  ifconfig("eth0: flags=4163<UP,BROADCAST,RUNNING,MULTICAST>  mtu 1500\n        ether 02:ab:00:c0:ff:ee\n");
  AgentRun agent(dir_.path(), root_, bin_);
  ASSERT_TRUE(agent.waitFor(kSleepLine)) << agent.output();
  EXPECT_EQ(agent.output(), "Get mac ...\n" + kSleepLine);
  EXPECT_TRUE(stub->requests().empty());
}

// A second start prints its line and ends with 0; the first instance and its program go on. The
// second runs inside the first one's namespace, where a wrong kill would reach the program.
TEST_F(Program, SecondInstanceLeavesTheFirstAlone) {
  serve("v1");
  tavlo_test::writeFile(dir_ / "hold", "");
  const auto stub = startPortal();
  AgentRun first(dir_.path(), root_, bin_);
  ASSERT_TRUE(first.waitFor("bootstrap v1 02AB00C0FFEE\nholding\n")) << first.output();

  // -r: entering the mount namespace would reset the root to the namespace's own; the test's root
  // (a changed one too) holds the program.
  std::vector<std::string> argv{"nsenter", "-t", std::to_string(first.pid()), "-p", "-m", "-r", TAVLO_INIT_BIN};
  Process second = Process::start(argv, AgentRun::environment(root_, bin_), dir_ / "second.out");
  const auto status = second.wait(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(readText(dir_ / "second.out"), "Another instance of daemon is running. Proc : tavlo_init\n");

  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "bootstrap.killed"));
  EXPECT_EQ(readText(dir_ / "agent.status"), "");
  EXPECT_EQ(::kill(first.pid(), 0), 0);
}

TEST_F(Program, PidFileThatCannotBeCreatedIsRetried) {
  const std::string run = root_ + "/var/run";
  AgentRun agent(dir_.path(), root_, bin_, "mount --bind '" + run + "' '" + run + "' && mount -o remount,bind,ro '" + run + "' || exit 1");
  const std::string line = "Failed to create pid file, retry.  Proc : tavlo_init\n";
  ASSERT_TRUE(agent.waitFor(line + line, 10s)) << agent.output() << readText(dir_ / "agent.err");
  for (const auto& l : readLines(dir_ / "agent.out")) EXPECT_EQ(l + "\n", line);
  EXPECT_FALSE(std::filesystem::exists(root_ + "/mnt/DravonData/tavlo"));
}

// SIGTERM or SIGINT while the bootstrap program runs: the kill line, the program killed, status 0.
TEST_F(Program, SignalWhileTheBootstrapRunsKillsIt) {
  serve("v1");
  tavlo_test::writeFile(dir_ / "hold", "");
  const auto stub = startPortal();
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    std::filesystem::remove(dir_ / "bootstrap.killed");
    std::filesystem::remove(dir_ / "agent.status");
    AgentRun agent(dir_.path(), root_, bin_);
    ASSERT_TRUE(agent.waitFor("bootstrap v1 02AB00C0FFEE\nholding\n")) << agent.output();

    ::kill(agent.pid(), sig);
    EXPECT_EQ(agent.status(), "0\n");
    const std::string out = agent.output();
    EXPECT_EQ(out.substr(out.find("bootstrap v1")), "bootstrap v1 02AB00C0FFEE\nholding\n" + kKillLine);
    // Ended by killall's SIGTERM (its trap ran), while the namespace still stands.
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir_ / "bootstrap.killed"); }));
  }
}

// A network namespace named `kind`-<this process's id>, deleted when the object goes away. Those of
// the same kind whose process is gone (a run that was killed) are deleted first.
class NetNs {
 public:
  explicit NetNs(const std::string& kind) : name_(kind + "-" + std::to_string(::getpid())) {
    dravon::test::sweep_stale_netns(kind + "-");
    if (dravon::test::run({"ip", "netns", "add", name_}).exit_code != 0)
      throw std::runtime_error("cannot add the network namespace " + name_);
  }
  ~NetNs() { dravon::test::run({"ip", "netns", "del", name_}); }
  NetNs(const NetNs&) = delete;
  NetNs& operator=(const NetNs&) = delete;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

// Two network namespaces joined by a veth pair: eth2.2 on the gateway's side, the portal on the other.
class NetworkPair {
 public:
  explicit NetworkPair(const std::string& mac) {
    const std::vector<std::vector<std::string>> steps = {
        {"ip", "link", "add", "eth2.2", "netns", gateway(), "type", "veth", "peer", "name", "portal0", "netns", portal()},
        {"ip", "-n", gateway(), "link", "set", "eth2.2", "address", mac},
        {"ip", "-n", gateway(), "addr", "add", "10.213.0.2/24", "dev", "eth2.2"},
        {"ip", "-n", gateway(), "link", "set", "eth2.2", "up"},
        {"ip", "-n", portal(), "addr", "add", "10.213.0.1/24", "dev", "portal0"},
        {"ip", "-n", portal(), "link", "set", "portal0", "up"},
    };
    // A step that fails throws; the namespaces made so far go with their objects.
    for (const auto& step : steps) {
      const auto r = dravon::test::run(step);
      if (r.exit_code != 0) throw std::runtime_error("failed: " + step[0] + " " + step[1] + " " + step[2]);
    }
  }
  const std::string& gateway() const { return gateway_.name(); }
  const std::string& portal() const { return portal_.name(); }

 private:
  NetNs gateway_{"tavlo-gw"}, portal_{"tavlo-portal"};
};

TEST_F(Program, EndToEndWithARealInterface) {
  NetworkPair net("02:5e:10:00:20:2a");
  std::filesystem::remove(bin_ + "/ifconfig");
  std::filesystem::create_symlink("/bin/busybox", bin_ + "/ifconfig");
  const std::string digest = serve("v1");
  tavlo_test::PortalStub stub(dir_.path(), dir_ / "served", "digest", "10.213.0.1", {"ip", "netns", "exec", net.portal()});
  portal("10.213.0.1", stub.port());
  AgentRun agent(dir_.path(), root_, bin_, "", {"ip", "netns", "exec", net.gateway()});
  ASSERT_TRUE(agent.waitFor(kSleepLine)) << agent.output() << readText(dir_ / "agent.err");
  // busybox prints the address in capitals.
  EXPECT_NE(agent.output().find("Mac : 025E1000202A\n"), std::string::npos) << agent.output();
  const std::string check = "GET /CheckBootstrap.php?MAC=025E1000202A&BOOTSTRAP_MD5=";
  EXPECT_EQ(stub.requests(), (Lines{check, "GET /GetBootstrap.php?MAC=025E1000202A", check + digest}));
  EXPECT_EQ(readLines(dir_ / "bootstrap.args"), Lines{"025E1000202A"});
  // The download went through GNU wget (its progress lines on standard error).
  EXPECT_NE(readText(dir_ / "agent.err").find("Saving to:"), std::string::npos);
}

}  // namespace
