// Control blocks and timers of the reduced TCP: a new block's values and its first sequence
// numbers, the SYN and data retransmission schedules with their removal, the window-update
// threshold, the persist schedule, the state time-outs, the out-of-order drop, closing in each kind
// of state and aborting; time is nothing but tcp_tmr calls.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwtcp_conn.h"
#include "tcp.h"

namespace velmor {
namespace {

using namespace test;

const std::string kAborted = "err " + std::to_string(TCP_ERR_ABORTED);

TEST(LwtcpBlock, NewBlockValuesAndFirstSequenceNumbers) {
  tcp_reset_iss_for_test();
  {
    Conn c;
    const tcp_pcb& p = *c.pcb;
    EXPECT_EQ(p.state, CLOSED);
    EXPECT_EQ(p.rto, 1500);
    EXPECT_EQ(p.rto_timer, -1);
    EXPECT_EQ(p.cwnd, 1u);
    EXPECT_EQ(p.rcv_wnd, 192960u);
    EXPECT_EQ(p.rcv_announced, 192960u);
    EXPECT_EQ(p.snd_space, 192960u);
    EXPECT_EQ(p.mss, 536);
    EXPECT_EQ(p.keep_idle_ms, 7200000u);
    for (uint32_t v : {p.snd_nxt, p.snd_una, p.snd_wl2, p.snd_buffered}) EXPECT_EQ(v, 6510u);
    // A connect right away: snd_nxt stays 6510, the SYN goes out at 6509 with both options.
    ASSERT_EQ(tcp_connect(c.pcb, nullptr), TCP_OK);
    EXPECT_EQ(c.pcb->state, SYN_SENT);
    EXPECT_EQ(c.pcb->snd_nxt, 6510u);
    const auto syn = c.take();
    ASSERT_EQ(syn.size(), 1u);
    EXPECT_EQ(syn[0].seq, 6509u);
    EXPECT_EQ(syn[0].flags, TCP_SYN);
    EXPECT_EQ(tohex(syn[0].options), "0204021801030306");
  }
  {
    // A passive block of the same process answers at the counter's value.
    Conn c;
    c.pcb->state = LISTEN;
    tcp_accept(c.pcb, [](void*, tcp_pcb*, tcp_err_t) { return TCP_OK; });
    c.input(999, 0, TCP_SYN, 65535, {}, kSynOptions);
    const auto synack = c.take();
    ASSERT_EQ(synack.size(), 1u);
    EXPECT_EQ(synack[0].seq, 6510u);
    EXPECT_EQ(synack[0].ack, 1000u);
  }
  {
    // The counter grows by the ticks a block has lived when it connects.
    Conn c;
    c.slow(40);
    ASSERT_EQ(tcp_connect(c.pcb, nullptr), TCP_OK);
    EXPECT_EQ(c.pcb->snd_nxt, 6550u);
    Conn next;
    EXPECT_EQ(next.pcb->snd_nxt, 6550u);
  }
  tcp_reset_iss_for_test();
}

TEST(LwtcpBlock, UnansweredSynIsSentSevenTimesThenRemovedOnce) {
  Conn c;
  ASSERT_EQ(tcp_connect(c.pcb, nullptr), TCP_OK);
  std::vector<uint32_t> at;  // slow ticks of each SYN
  at.push_back(0);
  c.take();
  for (uint32_t t = 1; t <= 7 * 1500 + 5 && c.pcb->state != CLOSED; ++t) {
    c.slow(1);
    for (const auto& s : c.take()) {
      EXPECT_EQ(s.flags, TCP_SYN);
      at.push_back(t);
    }
    if (!c.events.empty()) {
      EXPECT_EQ(t, 6u * 1500 + 1) << "removed at the first slow tick after the seventh SYN";
      break;
    }
  }
  EXPECT_EQ(at, (std::vector<uint32_t>{0, 1500, 3000, 4500, 6000, 7500, 9000}));
  EXPECT_EQ(c.take_events(), std::vector<std::string>{kAborted});
  EXPECT_EQ(c.pcb->state, CLOSED);
  c.slow(3000);
  EXPECT_TRUE(c.events.empty()) << "a removed block reports once";
  EXPECT_TRUE(c.take().empty());
}

TEST(LwtcpBlock, DataRetransmissionWaitsDoubleInFullAndTheSixthEndsTheConnection) {
  for (const int16_t srtt8 : {0, 80}) {
    SCOPED_TRACE(srtt8);
    Conn c;
    c.establish_passive();
    c.pcb->srtt8 = srtt8;
    c.pcb->rttvar4 = 1500;
    c.pcb->rto = 100;  // the first wait is whatever rto holds
    const int32_t base = (srtt8 >> 3) + 1500;
    ASSERT_EQ(c.write(100), TCP_OK);
    tcp_output(c.pcb);
    c.take();
    std::vector<uint32_t> waits;
    uint32_t last = 0;
    for (uint32_t t = 1; t < 200000 && c.events.empty(); ++t) {
      c.slow(1);
      for (const auto& s : c.take()) {
        if (s.data.size() != 100) continue;
        waits.push_back(t - last);
        last = t;
      }
    }
    EXPECT_EQ(waits, (std::vector<uint32_t>{100, uint32_t(base << 1), uint32_t(base << 2), uint32_t(base << 3),
                                            uint32_t(base << 4), uint32_t(base << 5)}));
    EXPECT_EQ(c.pcb->rto, base << 6);
    EXPECT_EQ(c.take_events(), std::vector<std::string>{kAborted});
    EXPECT_EQ(c.pcb->state, CLOSED);
  }
}

TEST(LwtcpBlock, RecvedAnnouncesAReopenedWindowOnlyFromTheThreshold) {
  struct Row {
    uint16_t len;
    bool sends;
  } rows[] = {{535, false}, {48239, false}, {48240, true}, {60000, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.len);
    Conn c;
    c.establish_passive();
    c.pcb->rcv_wnd = 100000;
    c.pcb->rcv_right_edge = c.pcb->rcv_nxt + 100000;
    tcp_recved(c.pcb, r.len);
    const auto out = c.take();
    EXPECT_EQ(out.size(), r.sends ? 1u : 0u);
    if (r.sends) {
      EXPECT_EQ(out[0].wnd, (100000u + r.len) >> 6);
    }
  }
  Conn c;
  c.establish_passive();
  tcp_recved(c.pcb, 1000);
  EXPECT_EQ(c.pcb->rcv_wnd, 192960u) << "capped";
}

TEST(LwtcpBlock, ZeroWindowProbesFollowThePersistScheduleForever) {
  Conn c;
  c.establish_passive();
  c.pcb->cwnd = 100000;
  ASSERT_EQ(c.write(10), TCP_OK);
  tcp_output(c.pcb);
  c.ack(c.pcb->snd_nxt, 0);  // the peer takes it and closes its window
  ASSERT_EQ(c.write(10), TCP_OK);
  tcp_output(c.pcb);
  c.take();
  c.take_events();
  ASSERT_EQ(c.pcb->persist_step, 1);
  std::vector<uint32_t> gaps;
  uint32_t last = 0;
  for (uint32_t t = 1; t <= 100000; ++t) {
    c.slow(1);
    for (const auto& s : c.take()) {
      EXPECT_EQ(s.data.size(), 1u);
      if (gaps.size() < 9) gaps.push_back(t - last);
      last = t;
    }
  }
  EXPECT_EQ(gaps, (std::vector<uint32_t>{3, 6, 12, 24, 48, 96, 120, 120, 120}));
  EXPECT_EQ(c.pcb->state, ESTABLISHED);
  EXPECT_TRUE(c.events.empty());
  // An opened window stops the probes and lets the data go.
  c.ack(c.pcb->snd_una, 3015);
  EXPECT_EQ(c.pcb->persist_step, 0);
  c.slow(1);
  const auto out = c.take();
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out[0].data.size(), 10u);
}

TEST(LwtcpBlock, StateTimeOutsRemoveTheBlock) {
  struct Row {
    tcp_state state;
    bool rxclosed;
    uint32_t limit;  // removed at limit + 1 idle slow ticks; 0: never
  } rows[] = {{TIME_WAIT, false, 60000}, {LAST_ACK, false, 60000}, {SYN_RCVD, false, 10000},
              {FIN_WAIT_2, true, 10000}, {FIN_WAIT_2, false, 0},   {ESTABLISHED, false, 0}};
  for (const auto& r : rows) {
    SCOPED_TRACE(tcp_state_name(r.state));
    Conn c;
    c.establish_passive();
    c.pcb->state = r.state;
    if (r.rxclosed) c.pcb->flags |= TF_RXCLOSED;
    c.pcb->activity_tick = c.pcb->ticks;
    const uint32_t horizon = r.limit ? r.limit : 70000;
    c.slow(horizon);
    EXPECT_TRUE(c.events.empty());
    c.slow(1);
    EXPECT_EQ(c.take_events(), r.limit ? std::vector<std::string>{kAborted} : std::vector<std::string>{});
    if (r.limit) {
      EXPECT_EQ(c.pcb->state, CLOSED);
    }
  }
  // A FIN in TIME_WAIT starts the count again.
  Conn c;
  c.establish_passive();
  c.pcb->state = TIME_WAIT;
  c.pcb->activity_tick = c.pcb->ticks;
  c.slow(50000);
  c.input(c.peer_seq - 1, c.pcb->snd_nxt, TCP_ACK | TCP_FIN, 3015);
  EXPECT_EQ(c.take().size(), 1u) << "acknowledged";
  c.slow(60000);
  EXPECT_TRUE(c.events.empty());
  c.slow(1);
  EXPECT_EQ(c.take_events(), std::vector<std::string>{kAborted});
}

TEST(LwtcpBlock, OutOfOrderDataIsDroppedAfterSixRtoWithoutProgress) {
  Conn c;
  c.establish_passive();
  c.pcb->rto = 100;
  c.input(c.peer_seq + 10, c.pcb->snd_nxt, TCP_ACK, 3015, pattern(0, 5));
  ASSERT_NE(c.pcb->ooseq, nullptr);
  c.slow(599);
  EXPECT_NE(c.pcb->ooseq, nullptr);
  c.slow(1);
  EXPECT_EQ(c.pcb->ooseq, nullptr);
  EXPECT_EQ(c.pcb->state, ESTABLISHED);
}

TEST(LwtcpBlock, KeepAliveProbesThenGivesUp) {
  Conn c;
  c.establish_passive();
  c.pcb->options |= OPT_KEEPALIVE;
  c.pcb->keep_idle_ms = 1000;
  c.slow(500);
  EXPECT_TRUE(c.take().empty());
  c.slow(1);  // idle 501 > 1000 / 2
  auto out = c.take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seq, c.pcb->snd_nxt - 1);
  EXPECT_EQ(c.pcb->keep_probes_sent, 1);
  c.slow((1000 + 9 * 75000) / 2 - 501);
  EXPECT_TRUE(c.events.empty());
  EXPECT_EQ(c.pcb->keep_probes_sent, 9);
  c.slow(1);
  EXPECT_EQ(c.take_events(), std::vector<std::string>{kAborted});
}

TEST(LwtcpBlock, ClosingByState) {
  {
    SCOPED_TRACE("SYN_SENT: released at once, nothing sent");
    Conn c;
    ASSERT_EQ(tcp_connect(c.pcb, nullptr), TCP_OK);
    c.take();
    EXPECT_EQ(tcp_close(c.pcb), TCP_OK);
    c.pcb = nullptr;  // released (the sanitizers see a leak or a double release)
    EXPECT_TRUE(c.take().empty());
  }
  {
    SCOPED_TRACE("LISTEN: released");
    Conn c;
    c.pcb->state = LISTEN;
    EXPECT_EQ(tcp_close(c.pcb), TCP_OK);
    c.pcb = nullptr;
  }
  {
    SCOPED_TRACE("ESTABLISHED with unread data: reset composed (not sent), purged, TIME_WAIT");
    Conn c;
    c.establish_passive();
    c.recved = false;
    c.pcb->cwnd = 100000;
    ASSERT_EQ(c.write(50), TCP_OK);
    c.peer_data(pattern(0, 20));
    c.take();
    EXPECT_EQ(tcp_close(c.pcb), TCP_OK);
    EXPECT_EQ(c.pcb->state, TIME_WAIT);
    EXPECT_EQ(c.pcb->unacked, nullptr);
    EXPECT_EQ(c.pcb->unsent, nullptr);
    EXPECT_TRUE(c.take().empty());
  }
  {
    SCOPED_TRACE("ESTABLISHED, all taken: FIN, FIN_WAIT_1");
    Conn c;
    c.establish_passive();
    EXPECT_EQ(tcp_close(c.pcb), TCP_OK);
    EXPECT_EQ(c.pcb->state, FIN_WAIT_1);
    const auto out = c.take();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, TCP_ACK | TCP_FIN);
    EXPECT_EQ(tcp_close(c.pcb), TCP_OK);  // a second close does nothing
    EXPECT_TRUE(c.take().empty());
  }
  {
    SCOPED_TRACE("CLOSE_WAIT: FIN, LAST_ACK; its acknowledgement closes without a report after our close");
    Conn c;
    c.establish_passive();
    c.peer_data({}, TCP_FIN);
    EXPECT_EQ(c.take_events(), std::vector<std::string>{"recv end"});
    EXPECT_EQ(c.pcb->state, CLOSE_WAIT);
    EXPECT_EQ(tcp_close(c.pcb), TCP_OK);
    EXPECT_EQ(c.pcb->state, LAST_ACK);
    c.take();
    c.ack(c.pcb->snd_nxt);
    EXPECT_EQ(c.pcb->state, CLOSED);
    EXPECT_TRUE(c.events.empty());
  }
}

TEST(LwtcpBlock, AbortReportsAfterTheBlockIsDoneSoTheCallbackMayReleaseIt) {
  Conn c;
  c.establish_passive();
  c.release_on_err = true;
  ASSERT_EQ(c.write(30), TCP_OK);
  tcp_output(c.pcb);
  c.take();
  tcp_abort(c.pcb);
  EXPECT_EQ(c.pcb, nullptr);
  EXPECT_EQ(c.take_events(), std::vector<std::string>{kAborted});
  EXPECT_TRUE(c.take().empty()) << "the reset is composed, not sent";

  // The same from the slow timer's removal.
  Conn t;
  t.establish_passive();
  t.release_on_err = true;
  t.pcb->state = TIME_WAIT;
  t.slow(60001);
  EXPECT_EQ(t.pcb, nullptr);
  EXPECT_EQ(t.take_events(), std::vector<std::string>{kAborted});
}

TEST(LwtcpBlock, MisuseIsACheckFailure) {
  Conn c;
  c.pcb->state = LISTEN;
  EXPECT_CHECK_FAILS(tcp_recv(c.pcb, nullptr), "invalid socket state for recv callback", "tcp");
  EXPECT_CHECK_FAILS(tcp_err(c.pcb, nullptr), "invalid socket state for err callback", "tcp");
  EXPECT_CHECK_FAILS(tcp_recved(c.pcb, 1), "don't call tcp_recved for listen-pcbs", "tcp");
  EXPECT_CHECK_FAILS(tcp_abort(c.pcb), "don't call tcp_abort/tcp_abandon for listen-pcbs", "tcp");
  c.pcb->state = ESTABLISHED;
  EXPECT_CHECK_FAILS(tcp_connect(c.pcb, nullptr), "tcp_connect: can only connect from state CLOSED", "tcp");
  c.pcb->state = CLOSED;
  {
    FailingHeap heap(0);
    EXPECT_EQ(tcp_new(), nullptr);
    EXPECT_EQ(tcp_connect(c.pcb, nullptr), TCP_ERR_NOMEM);
  }
  EXPECT_EQ(c.pcb->state, CLOSED);
}

}  // namespace
}  // namespace velmor
