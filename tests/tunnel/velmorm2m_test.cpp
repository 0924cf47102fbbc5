// velmorm2m: as a process under a temporary root (usage, -B alone, SIGINT with the pid file left)
// and in-process on a manual clock (the first start retried at once, restarts on notifications, the
// tunnel list, the online check on the 361st pass), against a scripted HTTPS rendezvous server and
// velmor-cloud-stub as the control server on 127.0.0.1.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "cloud_stub.h"
#include "dravon/clock.h"
#include "https_script.h"
#include "instance_param.h"
#include "kit_util.h"
#include "p2p_proxy.h"
#include "process.h"
#include "temp_dir.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using dravon::test::eventually;
using dravon::test::Process;
using dravon::test::TempDir;
using test::CloudStub;
using test::HttpsReply;
using test::HttpsRequest;
using test::PrintingProcess;
using test::ScriptedHttps;

constexpr const char* kSid = "GW-SID-0042";

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = 0; (p = text.find(needle, p)) != std::string::npos; p += needle.size()) ++n;
  return n;
}

std::string last_line(const std::string& text) {
  if (text.empty()) return "";
  const size_t end = text.back() == '\n' ? text.size() - 1 : text.size();
  const size_t start = text.rfind('\n', end - 1);
  return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

// A rendezvous server whose answers for roles "host" and "client" the test sets; counts both.
class Rendezvous {
 public:
  explicit Rendezvous(const std::string& caDir)
      : server_(caDir + "/localhost.pem", caDir + "/localhost.key",
                [this](const HttpsRequest& r) { return answer(r); }) {}
  uint16_t port() const { return server_.port(); }
  std::atomic<const char*> hostErrno{"0"};
  std::atomic<const char*> clientErrno{"0"};
  std::atomic<int> hosts{0}, clients{0};

 private:
  HttpsReply answer(const HttpsRequest& r) {
    const bool host = r.body.find(R"("role":"host")") != std::string::npos;
    ++(host ? hosts : clients);
    return HttpsReply{200, std::string(R"({"woxip":"127.0.0.1","relayip":"127.0.0.1","errno":")") +
                               (host ? hostErrno.load() : clientErrno.load()) + "\"}"};
  }
  ScriptedHttps server_;
};

class Agent : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TempDir("agent-ca");
    test::make_test_ca(ca_->path(), {"localhost"});
  }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  void SetUp() override {
    for (const char* d : {"/tmp", "/etc", "/var", "/var/run"}) ::mkdir((root_.path() + d).c_str(), 0755);
  }
  void TearDown() override {
    ResetInstanceConfig();
    ResetProxySettings();
  }
  // <root>/etc/velmorm2m.conf pointing the agent at the rendezvous server and the stub, with the
  // test CA under the root.
  void configure(const Rendezvous& rdz, const CloudStub& stub) {
    std::ofstream(root_ / "etc/test-ca.pem") << test::read_text(*ca_ / "ca.pem");
    std::ofstream(root_ / "etc/velmorm2m.conf")
        << "# test servers on 127.0.0.1\nrendezvous_port=" << rdz.port() << "\ncontrol_port=" << stub.port()
        << "\nca_file=/etc/test-ca.pem\nlocal_ips=127.0.0.1\nallowed_ports=8080,9001\n";
  }
  std::string log() const { return test::read_text(root_ / "tmp/velmorLog"); }

  static TempDir* ca_;
  dravon::test::TempRoot root_;
};
TempDir* Agent::ca_ = nullptr;

// ---- as a process ----

TEST_F(Agent, UsageErrorsPrintTheFiveLinesAndEndWithMinusOne) {
  const std::vector<std::vector<std::string>> rows = {
      {}, {"-H", "SID"}, {"-Z"}, {"-Uname"}, {"-Hx", "a", "b"}, {"-H", "S", "R", "-P"}, {"-B", "-p"},
      {"-H", std::string(256, 's'), "R"},
  };
  for (const auto& r : rows) {
    std::vector<std::string> argv = {VELMORM2M};
    argv.insert(argv.end(), r.begin(), r.end());
    PrintingProcess p(argv, root_ / "out.txt");
    auto status = p.process().wait(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 255) << *status;
    auto lines = p.lines();
    ASSERT_EQ(lines.size(), 6u) << (r.empty() ? "" : r[0]);
    EXPECT_EQ(lines[0].rfind("m2m for dravon ", 0), 0u);
    EXPECT_EQ(lines[1], "\t-H {SID} {RdzServer}");
    EXPECT_EQ(lines[2], "\t-B :bonjour service");
    EXPECT_EQ(lines[3], "\t-U {P2PUserName}");
    EXPECT_EQ(lines[4], "\t-P {P2PUserPassword}");
    EXPECT_EQ(lines[5], "\t-p {PIDPath}");
    EXPECT_EQ(last_line(log()), "[" + std::to_string(p.process().pid()) + "] end -1");
  }
}

TEST_F(Agent, BonjourWithoutHostEndsAtOnce) {
  PrintingProcess p({VELMORM2M, "-B", "-U", "user", "-P", "pw"}, root_ / "out.txt");
  auto status = p.process().wait(10s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(p.lines().back(), "can not open bonjour without host");
  const std::string pid = std::to_string(p.process().pid());
  EXPECT_EQ(log(), "[" + pid + "] start \n" + p.lines()[0] + "\n[" + pid + "] end 0\n");
  EXPECT_EQ(test::read_text(root_ / "var/run/velmorm2m.pid"), pid + "\n");
}

TEST_F(Agent, RegistersThenSigintEndsWithinOnePassLeavingThePidFile) {
  Rendezvous rdz(ca_->path());
  CloudStub stub(root_);
  configure(rdz, stub);
  PrintingProcess p({VELMORM2M, "-H", kSid, "localhost", "-p", "/var/run/agent.pid"}, root_ / "out.txt");
  ASSERT_EQ(p.wait_line("SessionID="), std::string("SessionID=") + kSid + " Success");
  EXPECT_EQ(p.wait_line("velmorM2M version "), "velmorM2M version 4.1.2");
  EXPECT_EQ(count_of(stub.log(), "recv cmd=100 "), 1);
  // Within the first 10 s sleep.
  p.process().signal(SIGINT);
  auto status = p.process().wait(5s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  const std::string pid = std::to_string(p.process().pid());
  EXPECT_EQ(test::read_text(root_ / "var/run/agent.pid"), pid + "\n");
  EXPECT_NE(log().find(std::string("]SessionID=") + kSid + " Success\n"), std::string::npos);
  EXPECT_EQ(last_line(log()), "[" + pid + "] end 0");
  // The host was stopped on the way out.
  EXPECT_TRUE(eventually([&] { return count_of(stub.log(), "recv cmd=112 ") == 1; }));
}

// ---- in-process on a manual clock ----

class InProcess : public Agent {
 protected:
  void SetUp() override {
    Agent::SetUp();
    dravon::Clock::install(&clock_);
  }
  void TearDown() override {
    stop();
    dravon::Clock::install(nullptr);
    Agent::TearDown();
  }
  void start(std::vector<std::string> args) {
    args.insert(args.begin(), "velmorm2m");
    args_ = args;
    thread_ = std::thread([this] {
      std::vector<char*> argv;
      for (auto& a : args_) argv.push_back(a.data());
      argv.push_back(nullptr);
      result_ = sample_MainEntry(static_cast<int>(args_.size()), argv.data());
      ended_ = true;
    });
  }
  // Waits for the loop's 10 s sleep.
  bool parked() { return clock_.wait_for_sleepers(1, 10s); }
  // One pass: the loop is asleep, then its 10 s pass.
  void pass() {
    ASSERT_TRUE(parked());
    clock_.advance(10s);
  }
  void stop() {
    if (!thread_.joinable()) return;
    CtrlHandler(SIGINT);
    thread_.join();
  }

  dravon::ManualClock clock_;
  std::vector<std::string> args_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  std::atomic<int> result_{-9};
};

TEST_F(InProcess, AFailingFirstStartIsRetriedBeforeTheFirstSleepThenEveryPass) {
  Rendezvous rdz(ca_->path());
  CloudStub stub(root_);
  configure(rdz, stub);
  rdz.hostErrno = "1005";
  start({"-H", kSid, "localhost"});
  ASSERT_TRUE(parked());
  EXPECT_EQ(rdz.hosts, 2);
  EXPECT_EQ(reconnectflag.load(), 1);
  EXPECT_NE(log().find("Host error, reason : Host not registered\n"), std::string::npos);
  clock_.advance(10s);
  ASSERT_TRUE(parked());
  EXPECT_EQ(rdz.hosts, 3);
  // The server accepts again: the next pass starts the host.
  rdz.hostErrno = "0";
  clock_.advance(10s);
  ASSERT_TRUE(parked());
  EXPECT_EQ(rdz.hosts, 4);
  EXPECT_EQ(reconnectflag.load(), -1);
  EXPECT_EQ(count_of(stub.log(), "recv cmd=100 "), 1);
  stop();
  EXPECT_EQ(result_, 0);
  EXPECT_TRUE(eventually([&] { return count_of(stub.log(), "recv cmd=112 ") == 1; }));
  EXPECT_TRUE(fileExists(root_ / "var/run/velmorm2m.pid"));
}

TEST_F(InProcess, LostLinkNotificationsRestartTheHostInTheNextPass) {
  Rendezvous rdz(ca_->path());
  CloudStub stub(root_);
  configure(rdz, stub);
  start({"-H", kSid, "localhost"});
  ASSERT_TRUE(parked());
  ASSERT_EQ(count_of(stub.log(), "recv cmd=100 "), 1);
  int registrations = 1;
  for (const char* note : {"2, host disconnect to wox server, but still have client connection",
                           "1, host disconnect to wox server, and no client connection"}) {
    notifyCB(nullptr, note);
    EXPECT_EQ(reconnectflag.load(), 1);
    EXPECT_NE(log().find(std::string("[OnReceiveMessage] ") + note + "\n"), std::string::npos);
    pass();
    ASSERT_TRUE(parked());
    ++registrations;
    EXPECT_EQ(count_of(stub.log(), "recv cmd=100 "), registrations) << note;
    EXPECT_EQ(reconnectflag.load(), -1);
  }
  EXPECT_EQ(rdz.hosts, registrations);
}

TEST_F(InProcess, TunnelListFollowsConnectsAndTheirEnds) {
  Rendezvous rdz(ca_->path());
  rdz.hostErrno = "1005";  // no host needed
  CloudStub stub(root_);
  configure(rdz, stub);
  start({"-H", kSid, "localhost"});
  ASSERT_TRUE(parked());
  auto info = [](const char* server) {
    TunnelInfo t;
    t.m_nP2PType = 1;
    std::snprintf(t.m_strP2PServerID, sizeof t.m_strP2PServerID, "%s", server);
    std::snprintf(t.m_strP2PClientID, sizeof t.m_strP2PClientID, "%s_p2pclient", server);
    std::snprintf(t.m_strPeerAddress, sizeof t.m_strPeerAddress, "127.0.0.1:4000");
    return t;
  };
  const TunnelInfo a = info("S1"), b = info("S2");
  connectCB(nullptr, &a);
  connectCB(nullptr, &b);
  EXPECT_NE(log().find("tunnel info:\ntime "), std::string::npos);
  EXPECT_NE(log().find(" m_strP2PServerID= S1 \n m_nP2PType= 1 \n peer IP address=127.0.0.1:4000\n,\n"),
            std::string::npos);
  ASSERT_EQ(AgentTunnels().size(), 2u);
  const int32_t flag = reconnectflag.load();
  for (const char* note : {"3, Client X disconnect to Host S9", "3, Client X disconnect", "3, nonsense", "4, other"})
    notifyCB(nullptr, note);
  EXPECT_EQ(AgentTunnels().size(), 2u);
  EXPECT_EQ(reconnectflag.load(), flag);
  notifyCB(nullptr, "3, Client S1_p2pclient disconnect to Host S1");
  auto left = AgentTunnels();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_STREQ(left[0].m_strP2PServerID, "S2");
}

TEST_F(InProcess, OnlineCheckOnThe361stPassAndARestartWhenOffline) {
  Rendezvous rdz(ca_->path());
  CloudStub stub(root_);
  configure(rdz, stub);
  rdz.clientErrno = "1005";
  start({"-H", kSid, "localhost"});
  for (int i = 0; i < 360; ++i) {
    pass();
    // Let the host's loop see the time too (its alive exchange keeps it registered).
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(parked());
  EXPECT_EQ(rdz.clients, 0);
  const int hosts = rdz.hosts;  // 1, unless a busy machine let the host's link lapse
  // The 361st pass asks, and the pass after it restarts the host before its sleep.
  clock_.advance(10s);
  ASSERT_TRUE(parked());
  EXPECT_EQ(rdz.clients, 1);
  EXPECT_EQ(rdz.hosts, hosts + 1);
  EXPECT_EQ(reconnectflag.load(), -1);
  // Online now: the next check, 361 passes later, changes nothing.
  rdz.clientErrno = "0";
  for (int i = 0; i < 361; ++i) {
    pass();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(parked());
  EXPECT_EQ(rdz.clients, 2);
  EXPECT_EQ(reconnectflag.load(), -1);
  EXPECT_NE(log().find("SessionID=" + std::string(kSid) + " Success"), std::string::npos);
}

TEST_F(InProcess, StopRequestEndsTheSleepAndStaysFinal) {
  Rendezvous rdz(ca_->path());
  CloudStub stub(root_);
  configure(rdz, stub);
  start({"-H", kSid, "localhost"});
  ASSERT_TRUE(parked());
  CtrlHandler(SIGINT);
  // A late notification does not undo the stop.
  notifyCB(nullptr, "1, host disconnect to wox server, and no client connection");
  EXPECT_EQ(reconnectflag.load(), -2);
  EXPECT_TRUE(eventually([&] { return ended_.load(); }, 3s));
  thread_.join();
  EXPECT_EQ(result_, 0);
}

}  // namespace
}  // namespace velmor
