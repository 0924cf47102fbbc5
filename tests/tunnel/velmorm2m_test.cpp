// velmorm2m: as a process under a temporary root (usage, -B alone, SIGINT with the pid file left)
// and in-process on a manual clock (the first start retried at once, restarts on notifications, the
// tunnel list, the online check on the 361st pass), against a scripted HTTPS rendezvous server and
// velmor-cloud-stub as the control server on 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "agent.h"
#include "cloud_stub.h"
#include "dravon/clock.h"
#include "peer_run.h"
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

// ---- -U: tunnels held until their owner proves itself on the request service ----

uint16_t free_tcp_port() { return velmor::test::free_port(SOCK_STREAM); }

int connect_local(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What arrives on `fd` until it closes or `wait` passes.
std::string read_until_closed(int fd, std::chrono::milliseconds wait) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return out;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The gateway's HTTP API as far as this test needs it: every connection gets one fixed answer.
class HttpApi {
 public:
  HttpApi() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        ++accepted_;
        char buf[1024];
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 2000) > 0 && ::recv(c, buf, sizeof buf, 0) > 0) {
          const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello";
          ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(c);
      }
    });
  }
  ~HttpApi() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

std::string cmd_frame(const std::string& json) {
  std::string s(8, '\0');
  s[0] = 1;
  for (int i = 0; i < 4; ++i) s[4 + i] = static_cast<char>(json.size() >> (8 * i));
  return s + json;
}

class Secured : public Agent {
 protected:
  void SetUp() override {
    Agent::SetUp();
    rdz_ = std::make_unique<Rendezvous>(ca_->path());
    stub_ = std::make_unique<CloudStub>(root_);
    cmdPort_ = free_tcp_port();
    std::ofstream(root_ / "etc/test-ca.pem") << test::read_text(*ca_ / "ca.pem");
    std::ofstream(root_ / "etc/velmorm2m.conf")
        << "rendezvous_port=" << rdz_->port() << "\ncontrol_port=" << stub_->port()
        << "\nca_file=/etc/test-ca.pem\nlocal_ips=127.0.0.1\nallowed_ports=" << api_.port() << "," << cmdPort_
        << "\ncmd_port=" << cmdPort_ << "\n";
    agent_ = std::make_unique<PrintingProcess>(
        std::vector<std::string>{VELMORM2M, "-H", kSid, "localhost", "-U", "owner", "-P", "pa55word"},
        root_ / "agent.out");
    ASSERT_EQ(agent_->wait_line("SessionID=", 15s), std::string("SessionID=") + kSid + " Success");
  }
  void TearDown() override {
    clients_.clear();
    if (agent_) agent_->process().stop();
    Agent::TearDown();
  }
  struct Phone {
    std::unique_ptr<PrintingProcess> process;
    uint16_t cmd = 0, api = 0;
  };
  // A phone's tunnel mapping the request service and the HTTP API to local ports.
  Phone& phone(const std::string& id) {
    Phone p;
    p.cmd = free_tcp_port();
    p.api = free_tcp_port();
    p.process = std::make_unique<PrintingProcess>(
        std::vector<std::string>{VELMOR_PEER, "client", "--sid", kSid, "--id", id, "--control", stub_->address(),
                                 "--timeout", "5000", "--map", std::to_string(p.cmd) + ":" + std::to_string(cmdPort_),
                                 "--map", std::to_string(p.api) + ":" + std::to_string(api_.port()), "--local-ip",
                                 "127.0.0.1"},
        root_ / (id + ".out"));
    clients_.push_back(std::move(p));
    Phone& made = clients_.back();
    EXPECT_EQ(made.process->wait_line("map ", 20s), "map 0");
    return made;
  }
  std::string prove(const Phone& p, const std::string& id, const std::string& password) {
    const int fd = connect_local(p.cmd);
    if (fd < 0) return "<no connection>";
    const std::string req = cmd_frame(R"({"CMD_ID":"P2P_USER_PASSWORD_REQ","NAME":"owner","PASSWORD":")" + password +
                                      R"(","P2PSERVERID":")" + id + "\"}");
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    const std::string reply = read_until_closed(fd, 5s);
    ::close(fd);
    return reply.size() > 8 ? reply.substr(8) : reply;
  }

  HttpApi api_;
  std::unique_ptr<Rendezvous> rdz_;
  std::unique_ptr<CloudStub> stub_;
  uint16_t cmdPort_ = 0;
  std::unique_ptr<PrintingProcess> agent_;
  std::deque<Phone> clients_;
};

TEST_F(Secured, ProvedTunnelReachesTheApiWithItsHeldConnection) {
  Phone& p = phone("CID-1");
  // Sent before the proof: held unconnected, then carried through once the owner is proved.
  const int held = connect_local(p.api);
  ASSERT_GE(held, 0);
  const std::string get = "GET / HTTP/1.0\r\n\r\n";
  ::send(held, get.data(), get.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(api_.accepted(), 0);
  EXPECT_EQ(prove(p, "CID-1", "pa55word"), R"({"CMD_ID":"P2P_USER_PASSWORD_RSP","STATUS":"0"})");
  const std::string answer = read_until_closed(held, 5s);
  ::close(held);
  EXPECT_NE(answer.find("hello"), std::string::npos) << answer;
  // Past the 5 s window the proved tunnel stays and keeps reaching the API.
  std::this_thread::sleep_for(5500ms);
  const int again = connect_local(p.api);
  ASSERT_GE(again, 0);
  ::send(again, get.data(), get.size(), MSG_NOSIGNAL);
  EXPECT_NE(read_until_closed(again, 5s).find("hello"), std::string::npos);
  ::close(again);
  EXPECT_EQ(p.process->wait_line("down ", 100ms), "");
}

TEST_F(Secured, UnprovedTunnelIsClosedAfterFiveSecondsAndNeverReachesTheApi) {
  const auto t0 = std::chrono::steady_clock::now();
  Phone& p = phone("CID-2");
  const int held = connect_local(p.api);
  ASSERT_GE(held, 0);
  const std::string get = "GET / HTTP/1.0\r\n\r\n";
  ::send(held, get.data(), get.size(), MSG_NOSIGNAL);
  EXPECT_EQ(p.process->wait_line("down ", 12s), "down CID-2");
  // Counted from before the client started, so the tunnel's own age is at most this.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 5000ms);
  EXPECT_EQ(read_until_closed(held, 2s).find("hello"), std::string::npos);
  ::close(held);
  EXPECT_EQ(api_.accepted(), 0);
  EXPECT_NE(test::read_text(root_ / "tmp/velmorLog").find("CID-2 disconnect \n"), std::string::npos);
}

TEST_F(Secured, WrongPasswordClosesTheTunnelAtOnce) {
  Phone& p = phone("CID-3");
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(prove(p, "CID-3", "guess"), R"({"CMD_ID":"P2P_USER_PASSWORD_RSP","STATUS":"-1"})");
  EXPECT_EQ(p.process->wait_line("down ", 12s), "down CID-3");
  // Well before the 5 s window would have closed it.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4000ms);
  EXPECT_NE(test::read_text(root_ / "tmp/velmorLog").find("CID-3 password error\n"), std::string::npos);
  EXPECT_EQ(api_.accepted(), 0);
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
