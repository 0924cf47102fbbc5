// The relay connector on a real loop against a relay server the test scripts on loopback: the 303
// repetition on a manual clock, 305 against 304, the 300 payload, nothing read after the
// confirmation, and the connected flag before, after and without the confirmation.
#include <gtest/gtest.h>

#include "dravon/clock.h"
#include "loop_fixture.h"
#include "script_server.h"
#include "tcp_relay_connection.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::ScriptServer;

struct RelayPtrDeleter {
  void operator()(CTcpRelayConnection* c) const { free_CTcpRelayConnection(c); }
};
using Relay = std::unique_ptr<CTcpRelayConnection, RelayPtrDeleter>;

int never_called(void*, ReliableClientPtr, uint32_t) {
  ADD_FAILURE() << "the relay connector offered its link by itself";
  return 0;
}

class RelayTest : public test::Loop {
 protected:
  void TearDown() override {
    server_.reset();
    settle();
    dravon::Clock::install(nullptr);
    Loop::TearDown();
  }
  std::unique_ptr<InetAddress> start_server() {
    const std::string ip = test::loopback_block() + "1";
    server_ = std::make_unique<ScriptServer>(&loop_, ip, 0);
    return alloc_InetAddressByIPPort(ip.c_str(), port_of(server_listener()));
  }
  uv_tcp_t* server_listener();
  void spin(int passes = 20) {
    for (int i = 0; i < passes; ++i) {
      uv_run(&loop_, UV_RUN_NOWAIT);
      std::this_thread::sleep_for(1ms);
    }
  }
  ScriptServer::Link& link() {
    EXPECT_TRUE(run_until([&] { return !server_->links().empty(); }));
    return *server_->links().at(0);
  }
  std::unique_ptr<ScriptServer> server_;
};

uv_tcp_t* RelayTest::server_listener() { return server_->listener()->handle; }

TEST_F(RelayTest, ConnectingSideRepeats303Until304AndA305DoesNotStopIt) {
  dravon::ManualClock clock;
  dravon::Clock::install(&clock);
  auto relay = start_server();
  Relay c(alloc_CTcpRelayConnection(&loop_));
  RelayXConnect(c.get(), relay.get(), "me", "peer", nullptr, never_called);
  ASSERT_TRUE(run_until([&] { return server_->frame_count() == 1; }));
  EXPECT_EQ(link().frames[0], std::make_pair(uint32_t{CMD_CONN_HOSTRELAY_XCONNECT}, std::string("me;peer\0", 8)));
  EXPECT_EQ(isRelayConnected(c.get()), 0);

  struct Step {
    uint32_t reply;  // 0: none
    std::chrono::milliseconds advance;
    size_t requests;
    uint8_t connected;
  } steps[] = {{0, 199ms, 1, 0},
               {0, 1ms, 2, 0},
               {CMD_CONN_HOSTRELAY_XCONNECT_FAIL_RSP, 200ms, 3, 0},
               {0, 200ms, 4, 0},
               {CMD_CONN_HOSTRELAY_XCONNECT_RSP, 200ms, 4, 1},
               {0, 2000ms, 4, 1}};
  for (const auto& s : steps) {
    if (s.reply) {
      ScriptServer::send(link(), s.reply, "");
      spin();
    }
    clock.advance(s.advance);
    run_until([&] { return server_->frame_count() >= s.requests; });
    spin(5);
    EXPECT_EQ(server_->frame_count(), s.requests) << "after " << s.advance.count() << " ms, reply " << s.reply;
    EXPECT_EQ(isRelayConnected(c.get()), s.connected) << "reply " << s.reply;
  }
  // Moved: the flag stays, the link goes once.
  ReliableClientPtr moved = moveRelayReliableClient(c.get());
  EXPECT_NE(moved, nullptr);
  EXPECT_EQ(isRelayConnected(c.get()), 1);
  EXPECT_EQ(moveRelayReliableClient(c.get()), nullptr);
}

// 300 once with the id and its NUL; 301 confirms; a tunnel frame in the same write as the
// confirmation is left for the set-up, which reads it before the next one once it takes the link.
TEST_F(RelayTest, ListeningSideRegistersOnceAndReadsNothingAfterTheConfirmation) {
  dravon::ManualClock clock;
  dravon::Clock::install(&clock);
  auto relay = start_server();
  Relay c(alloc_CTcpRelayConnection(&loop_));
  RelayXListen(c.get(), relay.get(), "abc", nullptr, never_called);
  ASSERT_TRUE(run_until([&] { return server_->frame_count() == 1; }));
  EXPECT_EQ(link().frames[0], std::make_pair(uint32_t{CMD_CONN_HOSTRELAY_XLISTEN}, std::string("abc\0", 4)));
  clock.advance(5s);
  spin();
  EXPECT_EQ(server_->frame_count(), 1u);

  // An unknown answer changes nothing.
  ScriptServer::send(link(), 399, "x");
  spin();
  EXPECT_EQ(isRelayConnected(c.get()), 0);

  ScriptServer::send_raw(link(), test::frame_of(CMD_CONN_HOSTRELAY_XLISTEN_RSP, "") + test::frame_of(0, "early"));
  ASSERT_TRUE(run_until([&] { return isRelayConnected(c.get()) == 1; }));
  BaseReliableClient* taken = c->link.get();
  EXPECT_FALSE(isReadingEnabled(taken));
  ScriptServer::send(link(), 0, "later");
  spin();

  ReliableClientPtr moved = moveRelayReliableClient(c.get());
  ASSERT_EQ(moved.get(), taken);
  test::Received got;
  got.attach(moved.get());
  EnableReliableClientReading(moved.get());
  ASSERT_TRUE(run_until([&] { return got.frames.size() == 2; }));
  EXPECT_EQ(got.frames[0], std::make_pair(uint32_t{0}, std::string("early")));
  EXPECT_EQ(got.frames[1], std::make_pair(uint32_t{0}, std::string("later")));
}

// Without the confirmation the flag stays 0: a relay that closes the link, one that is not there.
TEST_F(RelayTest, ALinkThatFailsOrClosesLeavesTheConnectorIdle) {
  dravon::ManualClock clock;
  dravon::Clock::install(&clock);
  auto relay = start_server();
  Relay closing(alloc_CTcpRelayConnection(&loop_));
  RelayXConnect(closing.get(), relay.get(), "me", "peer", nullptr, never_called);
  ASSERT_TRUE(run_until([&] { return server_->frame_count() == 1; }));
  free_CTCPClient(link().client);
  link().client = nullptr;
  server_->links().clear();
  spin();
  clock.advance(1s);
  spin();
  EXPECT_EQ(isRelayConnected(closing.get()), 0);

  auto nowhere = alloc_InetAddressByIPPort((test::loopback_block() + "9").c_str(), 9);
  Relay refused(alloc_CTcpRelayConnection(&loop_));
  RelayXListen(refused.get(), nowhere.get(), "abc", nullptr, never_called);
  spin(50);
  EXPECT_EQ(isRelayConnected(refused.get()), 0);
}

}  // namespace
}  // namespace velmor
