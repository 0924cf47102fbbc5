// peertunneld in-process on the P2P library stand-in: the start retries in virtual time, and the
// session table as sessions come and go over loopback sockets while the loop queries.
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dravon/clock.h"
#include "dravon/fileio.h"
#include "p2ptunnel_standin.h"
#include "peertunneld.h"
#include "process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using dravon::test::eventually;
using peertunnel::gServer;

// The server's output, caught in a file while the object lives.
class OutputCapture {
 public:
  OutputCapture() : file_(std::fopen(path_.c_str(), "w+")) { gServer.out = file_; }
  ~OutputCapture() {
    gServer.out = stdout;
    std::fclose(file_);
  }
  std::string text() const { return dravon::read_file(path_).value_or(""); }
  size_t count(const std::string& line) const {
    std::istringstream in(text());
    size_t n = 0;
    for (std::string l; std::getline(in, l);) n += l == line;
    return n;
  }

 private:
  dravon::test::TempDir dir_{"peertunneld-out"};
  std::string path_ = dir_ / "out";
  FILE* file_;
};

class PeerTunnelD : public ::testing::Test {
 protected:
  void TearDown() override {
    stop_ = true;
    if (loop_.joinable()) {
      clock_.advance(1s);
      loop_.join();
    }
    p2ptunnel::shutdown();
    gServer.reset();
    dravon::Clock::install(nullptr);
  }

  // Starts the server on its own thread with the stand-in's `settings`; returns once the first pass
  // is done and the loop sleeps.
  void start(const std::string& settings, const std::string& password = "Secret 1") {
    ASSERT_TRUE(dravon::make_dirs(root_ / "etc"));
    ASSERT_TRUE(dravon::write_file_atomic(root_ / "etc/p2ptunnel.conf", settings));
    dravon::Clock::install(&clock_);
    loop_ = std::thread([this, password] {
      std::vector<std::string> args{"peertunneld", "ABCDEFGHIJ0123456789", "admin", password, "Living Room"};
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      status_ = peertunnel::run(5, argv.data(), clock_, &stop_);
      ended_ = true;
    });
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
  }
  // Advances one second and waits for the pass that follows (or the loop's end).
  void pass() {
    clock_.advance(1s);
    ASSERT_TRUE(eventually([&] { return ended_ || clock_.wait_for_sleepers(1, 0ms); }));
  }
  // The stand-in's recorded calls that start with `prefix`.
  std::vector<std::string> calls(const std::string& prefix) const {
    std::vector<std::string> out;
    std::istringstream in(dravon::read_file(root_ / "var/log/p2ptunnel.log").value_or(""));
    for (std::string l; std::getline(in, l);)
      if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
  }
  std::vector<int> used() {
    std::lock_guard<std::mutex> g(gServer.gSID_Lock);
    return std::vector<int>(gServer.gSID_Used, gServer.gSID_Used + peertunnel::kMaxSessions);
  }
  // A session with the server's credentials, held open.
  p2ptunnel::ClientSession connect(const std::string& password = "Secret 1") {
    return p2ptunnel::connectSession(p2ptunnel::listenPort(), p2ptunnel::credentialsHello("admin", password));
  }

  dravon::test::TempRoot root_;
  OutputCapture out_;
  dravon::ManualClock clock_{std::chrono::system_clock::from_time_t(1700000000)};
  std::thread loop_;
  std::atomic<bool> stop_{false}, ended_{false};
  std::atomic<int> status_{-1};
};

TEST_F(PeerTunnelD, NoInternetStartsAreRetriedOnPasses15And30) {
  start("start_results=-41,-41,0\n");
  // The session callback is registered after the first attempt.
  auto all = calls("P2PTunnelServer_");
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[1], "P2PTunnelServer_Start(\"ABCDEFGHIJ0123456789\") = -41");
  EXPECT_EQ(all[2].rfind("P2PTunnelServer_GetSessionInfo(callback", 0), 0u);
  EXPECT_EQ(out_.count("Call P2PTunnelServer_GetSessionInfo ret[0]"), 1u);

  const std::vector<std::pair<int, size_t>> expected = {{14, 1}, {15, 2}, {29, 2}, {30, 3}, {60, 3}};
  int passes = 1;
  for (auto [upTo, starts] : expected) {
    while (passes < upTo) {
      pass();
      ++passes;
    }
    EXPECT_EQ(calls("P2PTunnelServer_Start").size(), starts) << "after pass " << passes;
  }
  EXPECT_EQ(out_.count("No Internet, error[-41]!! Reconnect after 15sec..."), 2u);
  EXPECT_EQ(out_.count("P2PTunnelServer_Start Success, I can connected by Internet."), 1u);
  EXPECT_FALSE(ended_);
}

TEST_F(PeerTunnelD, FatalResultOnARetryEndsWith255) {
  start("start_results=-41,-7\n");
  for (int p = 1; p < 15; ++p) pass();
  EXPECT_TRUE(ended_);
  loop_.join();
  EXPECT_EQ(status_, 255);
  EXPECT_EQ(out_.count("P2PTunnelServer_Start error[-7]!"), 1u);
  EXPECT_EQ(calls("P2PTunnelServer_Start").size(), 2u);
}

TEST_F(PeerTunnelD, DisconnectsAndStatusCodesFreeOnlyTheirId) {
  start("start_results=0\n");
  std::vector<p2ptunnel::ClientSession> clients;
  for (int i = 0; i < 7; ++i) {
    clients.push_back(connect());
    ASSERT_EQ(clients.back().result, 0);
  }
  EXPECT_EQ(used(), (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  {
    std::lock_guard<std::mutex> g(gServer.gSID_Lock);
    EXPECT_EQ(gServer.gSID_StartTime[6], 1700000000);
  }
  EXPECT_EQ(calls("P2PTunnel_SetBufSize(6, 5120000) = 0").size(), 1u);

  // Other status codes change nothing.
  ASSERT_TRUE(p2ptunnel::control("status 4 -30001"));
  EXPECT_EQ(used()[4], 1);
  // The client of id 5 goes: only 5 is freed, and the next session takes it again.
  clients[5].fd.reset();
  ASSERT_TRUE(eventually([&] { return P2PTunnel_LastIOTime(5) < 0; }));
  EXPECT_EQ(out_.count("SID[5] TUNNEL_ER_DISCONNECTED Log file here!"), 1u);
  EXPECT_EQ(out_.count("MyArg = My arg Pass to call back function"), 1u);
  EXPECT_EQ(used(), (std::vector<int>{1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  clients[5] = connect();
  EXPECT_EQ(clients[5].result, 0);
  EXPECT_EQ(used()[5], 1);

  // A failing last-I/O query for id 3 frees only 3, at the next pass.
  ASSERT_TRUE(p2ptunnel::control("lastio 3 -30010"));
  EXPECT_EQ(used()[3], 1);
  pass();
  EXPECT_EQ(out_.count("P2PTunnel_LastIOTime Error Code -30010"), 1u);
  EXPECT_EQ(used(), (std::vector<int>{1, 1, 1, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // The status code itself frees an id even while its client stays.
  ASSERT_TRUE(p2ptunnel::control("status 0 -30006"));
  EXPECT_EQ(used()[0], 0);
}

TEST_F(PeerTunnelD, FailedBufferSizeIsPrintedAndAccepted) {
  start("start_results=0\n");
  ASSERT_TRUE(p2ptunnel::control("bufsize -3"));
  auto c = connect();
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(out_.count("P2PTunnel_SetBufSize error SID[0]"), 1u);
  EXPECT_EQ(used()[0], 1);
}

TEST_F(PeerTunnelD, IdsOutsideTheTableAreRefusedAndLeaveItAlone) {
  start("start_results=0\n");
  for (int sid : {20, -1, 1000}) {
    SCOPED_TRACE(sid);
    ASSERT_TRUE(p2ptunnel::control("sid " + std::to_string(sid)));
    auto c = connect();
    EXPECT_EQ(c.result, peertunnel::kWrongCredentials);
    EXPECT_EQ(out_.count("SID[" + std::to_string(sid) + "] out of range, session refused"), 1u);
    EXPECT_EQ(used(), std::vector<int>(peertunnel::kMaxSessions, 0));
  }
  // The device name was still set for each.
  EXPECT_EQ(calls("IOTC_Set_Device_Name(\"Living Room\")").size(), 3u);
}

TEST_F(PeerTunnelD, DelayedCloseEndsTheSessionAfterItsDelay) {
  start("start_results=0\n");
  auto c = connect();
  ASSERT_EQ(c.result, 0);
  auto* sid = static_cast<int*>(std::malloc(sizeof(int)));
  *sid = 0;
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, peertunnel::DelayCloseThread, sid), 0);
  ASSERT_TRUE(clock_.wait_for_sleepers(2) || out_.text().find("nDelayTime to close[0]") != std::string::npos);
  clock_.advance(60s);
  ASSERT_TRUE(eventually([&] { return out_.count("peertunneld_Disconnect SID[0] ret[0]") == 1; }));
  ASSERT_TRUE(eventually([&] { return used()[0] == 0; }));
}

// 20 clients connect and go again and again while the loop queries every id in use.
TEST_F(PeerTunnelD, TwentySessionsComeAndGoWhileTheLoopQueries) {
  start("start_results=0\n");
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    while (!done) {
      if (clock_.wait_for_sleepers(1, 100ms)) clock_.advance(1s);
    }
  });
  std::vector<std::thread> clients;
  std::atomic<int> accepted{0}, other{0};
  for (int i = 0; i < 20; ++i) {
    clients.emplace_back([&] {
      for (int k = 0; k < 10; ++k) {
        auto c = connect();
        // A client may come back before the library released its last session's id: then all 20
        // ids are taken and the library itself turns it away.
        if (c.result == 0) {
          ++accepted;
        } else if (c.result != -1) {
          ++other;
        }
      }
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_GT(accepted, 100);
  EXPECT_EQ(other, 0);
  ASSERT_TRUE(eventually([&] { return used() == std::vector<int>(peertunnel::kMaxSessions, 0); }));
  done = true;
  ticker.join();
}

}  // namespace
