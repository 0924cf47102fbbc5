// The host's control link on a manual clock against a control server the test plays on 127.0.0.1:
// the launch deadline, registration and the alive timer, liveness and loss, refusal, the NIC
// exchange byte for byte, the connect notification's time-out and stream choice, the failure
// record, the NIC record cap, the stop with its deregistration, and the calls without a tunnel.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "conn_host.h"
#include "control_fixture.h"
#include "kit_util.h"
#include "process.h"
#include "write_log.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::advance;
using test::FakeControl;
using test::nic_record;

int64_t clock_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(dravon::Clock::get().now().time_since_epoch()).count();
}

struct Events {
  std::mutex mutex;
  std::vector<std::pair<std::string, int64_t>> notes;  // text, clock time in ms
  static void notify(void* self, const char* text) {
    auto* e = static_cast<Events*>(self);
    std::lock_guard<std::mutex> lock(e->mutex);
    e->notes.emplace_back(text, clock_ms());
  }
  size_t count() {
    std::lock_guard<std::mutex> lock(mutex);
    return notes.size();
  }
};

// A host started on its own thread, as the kit's API starts one.
class HostRun {
 public:
  HostRun(const std::string& sid, uint16_t port, uint32_t timeout, Events* events) {
    auto params = alloc_CConnInstanceParam();
    SetConnHostParam(params.get(), sid, "127.0.0.1", port);
    host_ = alloc_CConnHost(std::move(params), nullptr, Events::notify, events);
    starter_ = std::thread([this, timeout] {
      P2PResultValue r;
      StartConnHost(&r, host_, timeout);
      code_ = r.code;
      done_ = true;
    });
  }
  ~HostRun() { stop(); }
  bool done() const { return done_; }
  // Waits for the start's result (`poll_ms`).
  int32_t result() { return test::poll_ms([&] { return done_.load(); }) ? code_.load() : -1; }
  void stop() {
    if (!host_) return;
    Stop_ConnHost(host_);
    free_CConnHost(host_);
    host_ = nullptr;
    starter_.join();
  }
  CConnHost* host() { return host_; }

 private:
  CConnHost* host_ = nullptr;
  std::thread starter_;
  std::atomic<bool> done_{false};
  std::atomic<int32_t> code_{-1};
};

class Host : public testing::Test {
 protected:
  void SetUp() override {
    dravon::Clock::install(&clock_);
    ResetInstanceConfig();
    level_ = s_nP2PLogLevel.load();
  }
  void TearDown() override {
    s_nP2PLogLevel = level_;
    ResetInstanceConfig();
    dravon::Clock::install(nullptr);
  }
  // Runs `task` on the host's loop thread and waits up to two real seconds for it; false when the
  // loop has ended or did not get to it in time.
  static bool on_loop(CConnHost* host, std::function<void(CConnHost*)> task) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ran = done->get_future();
    if (!PostToConnHost(host, [task = std::move(task), done](CConnHost* h) {
          task(h);
          done->set_value();
        }))
      return false;
    if (ran.wait_for(2s) != std::future_status::ready) return false;
    try {
      ran.get();
      return true;
    } catch (const std::future_error&) {
      return false;
    }
  }
  // The host's loop time (real ms), read on its thread; -1 when the loop has ended.
  static int64_t loop_ms(CConnHost* host) {
    auto at = std::make_shared<std::atomic<int64_t>>(-1);
    on_loop(host, [at](CConnHost* h) { *at = static_cast<int64_t>(uv_now(&h->loop)); });
    return *at;
  }
  // Waits until the host's loop has polled its timers since the clock last moved. The poll comes
  // every millisecond of loop time and a pass's timers run before its tasks: a task that reads 2 ms
  // more than the first one, then one more task, come after a poll.
  static void settle(CConnHost* host) {
    const int64_t first = loop_ms(host);
    if (first < 0) return;
    for (int64_t now = first; now >= 0 && now < first + 2; now = loop_ms(host)) std::this_thread::sleep_for(1ms);
    on_loop(host, [](CConnHost*) {});
  }
  // Steps the clock by `step` up to `until` (absolute ms), each step polled by the host, and returns
  // the time of the first note, or -1.
  int64_t step_until_note(HostRun& run, Events& e, int64_t until, int64_t step = 1000) {
    while (clock_ms() < until) {
      clock_.advance(std::chrono::milliseconds(std::min(step, until - clock_ms())));
      settle(run.host());
      if (e.count()) return e.notes[0].second;
    }
    return -1;
  }
  dravon::ManualClock clock_;
  int level_ = 0;
};

TEST_F(Host, NoAnswerGives2001At5000WhateverTheTimeOut) {
  struct Row {
    bool listening;
    uint32_t timeout;
  } rows[] = {{true, 10000}, {true, 1000}, {false, 60000}};
  for (const auto& row : rows) {
    FakeControl control;
    uint16_t port = control.port();
    std::unique_ptr<FakeControl> closed;
    if (!row.listening) {
      closed = std::make_unique<FakeControl>();
      port = closed->port();
      closed.reset();  // nothing listens there now
    }
    Events events;
    const int64_t start = clock_ms();
    HostRun run("SID-1", port, row.timeout, &events);
    if (row.listening) {
      ASSERT_TRUE(control.accept());
      ASSERT_TRUE(control.wait_frames(1));
      EXPECT_EQ(control.frames()[0].command, CMD_CONN_REG_HOST);
      EXPECT_EQ(control.frames()[0].payload, "SID-1");
    } else {
      std::this_thread::sleep_for(50ms);  // the host's timers start on its thread
    }
    advance(clock_, std::chrono::milliseconds(start + 4999 - clock_ms()));
    EXPECT_FALSE(run.done()) << row.timeout;
    advance(clock_, 1ms);
    EXPECT_EQ(run.result(), kHostRegisterTimeout) << row.timeout;
    run.stop();
    if (row.listening) {
      ASSERT_TRUE(control.wait_closed());
      EXPECT_EQ(control.commands(), (std::vector<uint32_t>{CMD_CONN_REG_HOST, CMD_CONN_DEREG_HOST}));
    }
    EXPECT_EQ(events.count(), 0u);
  }
}

TEST_F(Host, RegisteredHostSendsAliveAtOnceThenEvery30sAndDeregistersOnStop) {
  FakeControl control;
  Events events;
  HostRun run("SID-1", control.port(), 10000, &events);
  ASSERT_TRUE(control.accept());
  ASSERT_TRUE(control.wait_frames(1));
  control.send(CMD_CONN_REG_HOST_RSP);
  EXPECT_EQ(run.result(), kHostOK);
  ASSERT_TRUE(control.wait_frames(2));
  EXPECT_EQ(control.frames()[1].command, CMD_CONN_HOST_ALIVE);
  EXPECT_EQ(control.frames()[1].payload, "");
  // The launch deadline no longer applies; the next 118 comes at 30000, not before.
  advance(clock_, 29999ms);
  EXPECT_EQ(control.frames().size(), 2u);
  advance(clock_, 1ms);
  ASSERT_TRUE(control.wait_frames(3));
  EXPECT_EQ(control.frames()[2].command, CMD_CONN_HOST_ALIVE);
  // A second 101 restarts the alive timer: one 118 at once, the next 30 s later.
  advance(clock_, 10000ms);
  control.send(CMD_CONN_HOST_ALIVE);
  control.send(CMD_CONN_REG_HOST_RSP);
  ASSERT_TRUE(control.wait_frames(4));
  advance(clock_, 20000ms);  // 60000: the old period would fire here
  EXPECT_EQ(control.frames().size(), 4u);
  advance(clock_, 10000ms);
  ASSERT_TRUE(control.wait_frames(5));
  // Answers the host only logs, and unknown commands, change nothing.
  control.send(CMD_CONN_DEREG_HOST_RSP);
  control.send(CMD_CONN_REG_NIC_FAIL_RSP);
  control.send(CMD_CONN_NO_MATCH);
  control.send(4242, "x");
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(control.frames().size(), 5u);
  run.stop();
  ASSERT_TRUE(control.wait_closed());
  ASSERT_EQ(control.frames().size(), 6u);
  EXPECT_EQ(control.frames()[5].command, CMD_CONN_DEREG_HOST);
  EXPECT_EQ(control.frames()[5].payload, "SID-1");
  EXPECT_EQ(events.count(), 0u);
}

TEST_F(Host, LivenessFirstCheckAtTimeOutPlus10sAndLossAfterNotAt90s) {
  struct Row {
    uint32_t timeout;
    int64_t aliveAt;  // the server's 118, or -1
    int64_t lostAt;
  } rows[] = {
      {10000, -1, 92000},     // checks at 20000, 23000 ... the first past 90 s is 92000
      {80000, -1, 93000},     // the first check, at 90000, is exactly 90 s: still alive
      {10000, 2000, 95000},   // 118 at 2000: 92000 is exactly 90 s after it
  };
  for (const auto& row : rows) {
    FakeControl control;
    Events events;
    const int64_t start = clock_ms();
    HostRun run("SID-1", control.port(), row.timeout, &events);
    ASSERT_TRUE(control.accept());
    ASSERT_TRUE(control.wait_frames(1));
    control.send(CMD_CONN_REG_HOST_RSP);
    ASSERT_EQ(run.result(), kHostOK);
    if (row.aliveAt >= 0) {
      ASSERT_TRUE(control.wait_frames(2));
      auto alive = std::make_shared<std::atomic<double>>(0);
      auto lastAlive = [&] {
        on_loop(run.host(), [alive](CConnHost* h) { *alive = h->lastAlive; });
        return alive->load();
      };
      const double registered = lastAlive();
      clock_.advance(std::chrono::milliseconds(row.aliveAt));
      control.send(CMD_CONN_HOST_ALIVE);
      ASSERT_TRUE(dravon::test::eventually([&] { return lastAlive() > registered; }));
    }
    const int64_t at = step_until_note(run, events, start + row.lostAt + 6000);
    EXPECT_EQ(at - start, row.lostAt) << row.timeout << " " << row.aliveAt;
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.notes[0].first, "1, host disconnect to wox server, and no client connection");
    // The loop ended by itself: 112 went out and the link closed.
    ASSERT_TRUE(control.wait_closed());
    EXPECT_EQ(control.commands().back(), CMD_CONN_DEREG_HOST);
  }
}

TEST_F(Host, LostLinkAndRefusal) {
  {
    FakeControl control;
    Events events;
    HostRun run("SID-1", control.port(), 10000, &events);
    ASSERT_TRUE(control.accept());
    control.send(CMD_CONN_REG_HOST_RSP);
    ASSERT_EQ(run.result(), kHostOK);
    control.drop();
    test::poll_ms([&] { return events.count() > 0; });
    ASSERT_EQ(events.count(), 1u);
    EXPECT_EQ(events.notes[0].first, "1, host disconnect to wox server, and no client connection");
  }
  {
    // 102: 2002 at once; the loop keeps running, without its launch deadline, until stopped.
    FakeControl control;
    Events events;
    HostRun run("SID-2", control.port(), 10000, &events);
    ASSERT_TRUE(control.accept());
    control.send(CMD_CONN_REG_HOST_FAIL_RSP);
    EXPECT_EQ(run.result(), kHostRegisterFail);
    advance(clock_, 6000ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(control.commands(), std::vector<uint32_t>{CMD_CONN_REG_HOST});
    const auto before = std::chrono::steady_clock::now();
    run.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);  // the stop wakes the loop at once
    ASSERT_TRUE(control.wait_closed());
    EXPECT_EQ(control.commands(), (std::vector<uint32_t>{CMD_CONN_REG_HOST, CMD_CONN_DEREG_HOST}));
    EXPECT_EQ(events.count(), 0u);
  }
}

// The stream each "use UDP protocol type" line names, in order.
std::vector<std::string> streams_logged(const std::string& out) {
  std::vector<std::string> s;
  const std::string key = "use UDP protocol type ";
  for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    s.push_back(out.substr(at + key.size(), 4));
  return s;
}

TEST_F(Host, NicAnswerAndConnectNotificationsEndingIn109) {
  FakeControl control;
  Events events;
  s_nP2PLogLevel = 3;
  // Captured from before the host's thread starts until after it ends.
  testing::internal::CaptureStdout();
  auto run = std::make_unique<HostRun>("SID-1", control.port(), 4000, &events);
  ASSERT_TRUE(control.accept());
  control.send(CMD_CONN_REG_HOST_RSP);
  ASSERT_EQ(run->result(), kHostOK);
  ASSERT_TRUE(control.wait_frames(2));

  // 121 -> 122: the host's SID, the kit version, the client's id, its address count and mask, 0.
  control.send(CMD_CONN_NOTIFY_HOST_NIC, nic_record("SID-1", "4.1.2", "S1", 2, 0, 10000));
  ASSERT_TRUE(control.wait_frames(3));
  const auto& answer = control.frames()[2];
  EXPECT_EQ(answer.command, CMD_CONN_NOTIFY_HOST_NIC_RSP);
  const uint32_t addresses = static_cast<uint32_t>(GetFilterLocalIPList(3).size());
  EXPECT_EQ(answer.payload, nic_record("SID-1", "4.1.2", "S1", addresses, 15, 0));

  // 106 for each row: the attempt runs the announced time-out less 300 ms; with an empty peer mask
  // no connector starts and it ends in 109 with the client's id record.
  struct Row {
    const char* client;
    const char* version;  // nullptr: no NIC record for this client
    uint32_t timeout;
    int64_t failsAfter;
    const char* stream;
  } rows[] = {
      {"S1", nullptr, 0, 9700, "qtcp"},        // the record sent above
      {"S2", "3.9.9", 200, 700, "lwip"},       // below 300 ms counts as 1000
      {"S3", nullptr, 0, 700, "lwip"},         // no record: the host's last time-out, version 0.0.0
      {"S4", "4.0.0", 5000, 4700, "qtcp"},
      {"S5", "4.0", 5000, 4700, "lwip"},       // fewer than three parts keeps 0.0.0
  };
  std::vector<std::string> streams;
  for (const auto& row : rows) {
    streams.push_back(row.stream);
    if (row.version) {
      const size_t n = control.frames().size();
      control.send(CMD_CONN_NOTIFY_HOST_NIC, nic_record("SID-1", row.version, row.client, 1, 0, row.timeout));
      ASSERT_TRUE(control.wait_frames(n + 1));
    }
    const size_t before = control.frames().size();
    control.send(CMD_CONN_CONN_NOTIFY_HOST, test::notification_record(row.client));
    std::this_thread::sleep_for(20ms);
    advance(clock_, std::chrono::milliseconds(row.failsAfter - 1));
    EXPECT_EQ(control.frames().size(), before) << row.client;
    advance(clock_, 1ms);
    ASSERT_TRUE(control.wait_frames(before + 1)) << row.client;
    const auto& fail = control.frames()[before];
    EXPECT_EQ(fail.command, CMD_CONN_CONN_FAIL_RSP);
    EXPECT_EQ(fail.payload, std::string(row.client) + std::string(772 - std::strlen(row.client), '\0'));
  }
  run.reset();
  std::fflush(stdout);
  EXPECT_EQ(streams_logged(testing::internal::GetCapturedStdout()), streams);
  EXPECT_EQ(events.count(), 0u);
}

TEST_F(Host, AtMost32NicRecordsTheOldestDropped) {
  FakeControl control;
  Events events;
  HostRun run("SID-1", control.port(), 4000, &events);
  ASSERT_TRUE(control.accept());
  control.send(CMD_CONN_REG_HOST_RSP);
  ASSERT_EQ(run.result(), kHostOK);
  ASSERT_TRUE(control.wait_frames(2));
  // C0 announces 2000 ms; 32 later records push it out, so its 106 runs the host's 4000 ms.
  for (int i = 0; i <= 32; ++i)
    control.send(CMD_CONN_NOTIFY_HOST_NIC,
                 nic_record("SID-1", "4.1.2", "C" + std::to_string(i), 1, 0, i == 0 ? 2000 : 10000));
  ASSERT_TRUE(control.wait_frames(2 + 33));
  control.send(CMD_CONN_CONN_NOTIFY_HOST, test::notification_record("C0"));
  std::this_thread::sleep_for(20ms);
  advance(clock_, 3699ms);
  EXPECT_EQ(control.frames().size(), 35u);
  advance(clock_, 1ms);
  ASSERT_TRUE(control.wait_frames(36));
  EXPECT_EQ(control.frames()[35].command, CMD_CONN_CONN_FAIL_RSP);
}

TEST_F(Host, CallsWithoutATunnel) {
  auto params = alloc_CConnInstanceParam();
  SetConnHostParam(params.get(), "SID-1", "127.0.0.1", 1);
  CConnHost* h = alloc_CConnHost(std::move(params), nullptr, nullptr, nullptr);
  ASSERT_NE(h, nullptr);
  int32_t r = -1;
  AddPortMapping(&r, h, "S1", 8080, 80);
  EXPECT_EQ(r, kHostNoTunnel);
  r = -1;
  DeletePortMapping(&r, h, "S1", 8080);
  EXPECT_EQ(r, kHostNoTunnel);
  StopClinetConnection(h, "S1");
  EXPECT_EQ(CConnHost_GetP2PTunnelInfomationByPort(h, 80), nullptr);
  EXPECT_EQ(CConnHost_GetP2PTunnelInfomationByPort(h, 0), nullptr);
  EXPECT_EQ(CConnHost_GetP2PTunnelInfomationByPort(nullptr, 80), nullptr);
  free_CConnHost(h);
}

}  // namespace
}  // namespace velmor
