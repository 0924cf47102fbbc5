// The client's control link on a manual clock against a control server the test plays on
// 127.0.0.1: the launch check, the registration and NIC records byte for byte, the set-up parameters
// from 104, the connect request, the answers that end the start, and the calls without a tunnel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "conn_client.h"
#include "control_records.h"
#include "control_fixture.h"
#include "kit_util.h"
#include "write_log.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::advance;
using test::FakeControl;
using test::field;
using test::nic_record;

class ClientRun {
 public:
  ClientRun(uint16_t port, uint32_t timeout) {
    auto params = alloc_CConnInstanceParam();
    SetConnClientParam(params.get(), "SID-1", "CID-1", "127.0.0.1", port, "10.9.9.9", 7000);
    client_ = alloc_CConnClient(std::move(params));
    starter_ = std::thread([this, timeout] {
      P2PResultValue r;
      StartConnClient(&r, client_, timeout, nullptr, nullptr, nullptr);
      code_ = r.code;
      done_ = true;
    });
  }
  ~ClientRun() {
    stop();
    free_CConnClient(client_);
  }
  bool done() const { return done_; }
  int32_t result() { return test::poll_ms([&] { return done_.load(); }) ? code_.load() : -1; }
  // Stops the loop and waits for its thread; the record stays readable until the run goes away.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    Stop_ConnClient(client_);
    starter_.join();
    if (client_->thread.joinable()) client_->thread.join();
  }
  CConnClient* client() { return client_; }

 private:
  CConnClient* client_ = nullptr;
  std::thread starter_;
  std::atomic<bool> done_{false};
  std::atomic<int32_t> code_{-1};
  bool stopped_ = false;
};

std::string server_list(const std::vector<std::string>& addresses) {
  std::string s;
  for (const auto& a : addresses) s += field(a, 32);
  return s;
}

class Client : public testing::Test {
 protected:
  void SetUp() override {
    dravon::Clock::install(&clock_);
    ResetInstanceConfig();
    Config_SetP2PConnectionTypeConfig(0);  // no connector starts; the set-up only runs its time-out
    level_ = s_nP2PLogLevel.load();
  }
  void TearDown() override {
    s_nP2PLogLevel = level_;
    ResetInstanceConfig();
    dravon::Clock::install(nullptr);
  }
  dravon::ManualClock clock_;
  int level_ = 0;
};

TEST_F(Client, LaunchCheckHandsOver3001AtTimeOutPlus10s) {
  for (uint32_t timeout : {1000u, 3000u}) {
    FakeControl control;
    ClientRun run(control.port(), timeout);
    ASSERT_TRUE(control.accept());
    ASSERT_TRUE(control.wait_frames(1));
    EXPECT_EQ(control.frames()[0].command, CMD_CONN_REG_CLIENT);
    EXPECT_EQ(control.frames()[0].payload, "CID-1");
    control.send(CMD_CONN_REG_CLIENT_FAIL_RSP);  // only logged
    std::this_thread::sleep_for(20ms);
    advance(clock_, std::chrono::milliseconds(timeout + 9999));
    EXPECT_FALSE(run.done()) << timeout;
    advance(clock_, 1ms);
    EXPECT_EQ(run.result(), kClientConnectTimeout) << timeout;
  }
}

TEST_F(Client, ServerListBecomesTheSetUpParametersAndA104AgainReplacesThem) {
  FakeControl control;
  ClientRun run(control.port(), 5000);
  ASSERT_TRUE(control.accept());
  ASSERT_TRUE(control.wait_frames(1));
  const std::string full(32, '7');  // no NUL in its field: read as all 32 characters
  control.send(CMD_CONN_REG_CLIENT_RSP, server_list({"10.0.0.9", "b", "c", "d", "e"}));
  ASSERT_TRUE(control.wait_frames(2));
  control.send(CMD_CONN_REG_CLIENT_RSP, server_list({"10.0.0.1", full, "10.0.0.3", "10.0.0.4", "10.0.0.5"}));
  ASSERT_TRUE(control.wait_frames(3));
  const uint32_t addresses = static_cast<uint32_t>(GetFilterLocalIPList(3).size());
  for (int i = 1; i <= 2; ++i) {
    EXPECT_EQ(control.frames()[i].command, CMD_CONN_REG_NIC);
    EXPECT_EQ(control.frames()[i].payload, nic_record("SID-1", "4.1.2", "CID-1", addresses, 0, 5000));
  }
  run.stop();
  const p2pparam* p = run.client()->setupParams.get();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->p2pserverid, "CID-1");
  EXPECT_EQ(p->p2pclientid, "");
  EXPECT_EQ(p->StunTCPShuntIP, "10.0.0.1");
  EXPECT_EQ(p->StunTCPIP1, "10.0.0.1");
  EXPECT_EQ(p->StunTCPIP2, full);
  EXPECT_EQ(p->ShuntIP, "10.0.0.3");
  EXPECT_EQ(p->StunIP1, "10.0.0.4");
  EXPECT_EQ(p->StunIP2, "10.0.0.5");
  EXPECT_EQ(p->DirectIP, "127.0.0.1");
  EXPECT_EQ(p->DirectPort, control.port());
  EXPECT_EQ(p->RelayIP, "10.9.9.9");
  EXPECT_EQ(p->RelayPort, 7000);
  EXPECT_EQ(p->TargetNIC, 1);
}

TEST_F(Client, HostRecordGivesTheConnectRequestAnd108BeforeTheSetUpHandsOver0) {
  FakeControl control;
  s_nP2PLogLevel = 3;
  // Captured from before the client's thread starts until after it ends.
  testing::internal::CaptureStdout();
  ClientRun run(control.port(), 5000);
  ASSERT_TRUE(control.accept());
  ASSERT_TRUE(control.wait_frames(1));
  control.send(CMD_CONN_REG_CLIENT_RSP, server_list({"", "", "", "", ""}));
  ASSERT_TRUE(control.wait_frames(2));
  control.send(CMD_CONN_REG_NIC_CLIENT_RSP, nic_record("SID-1", "3.0.1", "CID-1", 2, 0, 0));
  ASSERT_TRUE(control.wait_frames(3));
  const auto& request = control.frames()[2];
  EXPECT_EQ(request.command, CMD_CONN_CONN_NOTIFY_HOST);
  EXPECT_EQ(request.payload, field("SID-1", 256) + std::string(2, '\0') + field("CID-1", 255) + field("", 255) +
                                 field("10.9.9.9", 32) + std::string("\x58\x1b", 2));
  // A second 120: its parameters went to the set-up, so it is only logged.
  control.send(CMD_CONN_REG_NIC_CLIENT_RSP, nic_record("SID-1", "4.1.2", "CID-1", 2, 0, 0));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(control.frames().size(), 3u);
  // The host's 108 comes before the local set-up reported anything: connected, 115, result 0.
  control.send(CMD_CONN_CONN_RSP);
  EXPECT_EQ(run.result(), kClientOK);
  ASSERT_TRUE(control.wait_frames(4));
  EXPECT_EQ(control.frames()[3].command, CMD_CONN_CLIENT_CONNECTED);
  EXPECT_EQ(control.frames()[3].payload, "CID-1");
  // Connected: the launch check no longer hands anything over; 116 changes nothing; 117 closes.
  control.send(CMD_CONN_CLIENT_CONNECTED_RSP);
  control.send(CMD_CONN_CLIENT_CONNECTED_FAIL_RSP);
  EXPECT_TRUE(control.wait_closed());
  run.stop();
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("use UDP protocol type lwip"), std::string::npos);
  EXPECT_EQ(out.find("use UDP protocol type qtcp"), std::string::npos);  // the second 120 chose nothing
}

TEST_F(Client, AnswersThatEndTheStart) {
  struct Row {
    uint32_t command;  // 0: no answer; the set-up's own time-out ends it
    int32_t code;
    int64_t at;  // ms after the 120
  } rows[] = {
      {CMD_CONN_CONN_FAIL_RSP, kClientConnectFail, 0},
      {CMD_CONN_REG_NIC_FAIL_RSP, kClientConnectFail, 0},
      {0, kClientConnectTimeout, 2000},  // the answering side fails at the client's time-out
  };
  for (const auto& row : rows) {
    FakeControl control;
    ClientRun run(control.port(), 2000);
    ASSERT_TRUE(control.accept());
    ASSERT_TRUE(control.wait_frames(1));
    control.send(CMD_CONN_REG_CLIENT_RSP, server_list({"", "", "", "", ""}));
    ASSERT_TRUE(control.wait_frames(2));
    control.send(CMD_CONN_REG_NIC_CLIENT_RSP, nic_record("SID-1", "4.1.2", "CID-1", 1, 0, 0));
    ASSERT_TRUE(control.wait_frames(3));
    if (row.command) {
      control.send(row.command);
    } else {
      advance(clock_, std::chrono::milliseconds(row.at - 1));
      EXPECT_FALSE(run.done());
      advance(clock_, 1ms);
    }
    EXPECT_EQ(run.result(), row.code) << row.command;
  }
}

TEST_F(Client, PortMappingWithoutATunnel) {
  auto params = alloc_CConnInstanceParam();
  CConnClient* c = alloc_CConnClient(std::move(params));
  ASSERT_NE(c, nullptr);
  int32_t r = -1;
  AddClientPortMapping(&r, c, 8080, 80);
  EXPECT_EQ(r, kClientNoTunnel);
  r = -1;
  DeleteClientPortMapping(&r, c, 8080);
  EXPECT_EQ(r, kClientNoTunnel);
  EXPECT_EQ(GetTunnelInfomation(c), nullptr);
  EXPECT_FALSE(PostToConnClient(c, [](CConnClient*) {}));
  free_CConnClient(c);
}

}  // namespace
}  // namespace velmor
