// Input of the reduced TCP, fed with segments the tests build byte by byte: header decoding (short,
// malformed, options over two buffers, wrong checksums), LISTEN and SYN_RCVD, resets, duplicate
// acknowledgements with fast retransmit and recovery, the out-of-order queue, windows, delayed
// acknowledgements, refused data, what sent_cb is told, and input that no peer should send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwtcp_conn.h"
#include "tcp.h"

namespace velmor {
namespace {

using namespace test;

const std::string kAborted = "err " + std::to_string(TCP_ERR_ABORTED);
const std::string kReset = "err " + std::to_string(TCP_ERR_RESET);

// An established block with 100 bytes in flight.
void with_data_in_flight(Conn& c) {
  c.establish_passive();
  c.pcb->cwnd = 200000;
  ASSERT_EQ(c.write(100), TCP_OK);
  tcp_output(c.pcb);
  c.take();
}

std::vector<uint8_t> ack_bytes(const Conn& c, uint32_t ackno, uint16_t offset_flags = 0x4000 | TCP_ACK) {
  return unhex(segment_hex(c.peer_seq, ackno, offset_flags, 3015, {}, {}));
}

TEST(LwtcpInput, DatagramLengthsAndHeaderLengths) {
  {
    Conn c;
    with_data_in_flight(c);
    auto bytes = ack_bytes(c, c.pcb->snd_nxt);
    c.input_bytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 15));
    EXPECT_TRUE(c.events.empty());
    EXPECT_TRUE(c.sent.empty()) << "15 bytes: dropped without answer";
    c.input_bytes(bytes);
    EXPECT_EQ(c.take_events(), std::vector<std::string>{"sent 100"}) << "16 bytes: a whole segment";
  }
  // Header lengths below 16 bytes or beyond the datagram: dropped, whatever the buffers.
  struct Row {
    uint16_t offset_flags;
    size_t extra;  // bytes behind the fixed header
    size_t split;  // the first buffer's length; 0: one buffer
    bool taken;
  } rows[] = {{0x3000 | TCP_ACK, 4, 0, false},  {0x0000 | TCP_ACK, 0, 0, false}, {0xF000 | TCP_ACK, 20, 0, false},
              {0x6000 | TCP_ACK, 4, 0, false},  {0x6000 | TCP_ACK, 7, 18, false}, {0x6000 | TCP_ACK, 8, 18, true},
              {0xF000 | TCP_ACK, 44, 17, true}, {0x6000 | TCP_ACK, 8, 0, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.offset_flags << std::dec << " +" << r.extra << " split " << r.split);
    Conn c;
    with_data_in_flight(c);
    auto bytes = ack_bytes(c, c.pcb->snd_nxt, r.offset_flags);
    bytes.resize(TCP_HLEN + r.extra, 0);
    c.input_bytes(bytes, r.split);
    if (r.taken) {
      EXPECT_EQ(c.take_events(), std::vector<std::string>{"sent 100"});
    } else {
      EXPECT_TRUE(c.events.empty());
      EXPECT_NE(c.pcb->unacked, nullptr);
    }
  }
}

TEST(LwtcpInput, WrongChecksumIsNotVerified) {
  Conn c;
  c.establish_passive();
  auto bytes = unhex(segment_hex(c.peer_seq, c.pcb->snd_nxt, 0x4000 | TCP_ACK, 3015, {}, pattern(7, 9)));
  bytes[12] ^= 0xFF;
  c.input_bytes(bytes);
  EXPECT_EQ(c.take_events(), std::vector<std::string>{"recv 9"});
}

TEST(LwtcpInput, ListenAnswersOnlyASynWithTheOptionsItWasOffered) {
  struct Row {
    const char* name;
    uint8_t flags;
    std::vector<uint8_t> options;
    size_t split;
    tcp_state after;
    std::string synack_options;  // empty: nothing sent
  } rows[] = {
      {"ACK alone", TCP_ACK, {}, 0, LISTEN, ""},
      {"RST", TCP_RST, {}, 0, LISTEN, ""},
      {"no SYN", TCP_PSH, {}, 0, LISTEN, ""},
      {"SYN with mss only", TCP_SYN, kMssOnly, 0, SYN_RCVD, "02040218"},
      {"SYN with both", TCP_SYN, kSynOptions, 0, SYN_RCVD, "0204021801030306"},
      {"SYN, options over two buffers", TCP_SYN, kSynOptions, 19, SYN_RCVD, "0204021801030306"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Conn c;
    c.pcb->state = LISTEN;
    tcp_accept(c.pcb, [](void*, tcp_pcb*, tcp_err_t) { return TCP_OK; });
    const uint16_t of = static_cast<uint16_t>(((4 + r.options.size() / 4) << 12) | r.flags);
    c.input_bytes(unhex(segment_hex(999, 5, of, 1000, r.options, {})), r.split);
    EXPECT_EQ(c.pcb->state, r.after);
    const auto out = c.take();
    if (r.synack_options.empty()) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].flags, TCP_SYN | TCP_ACK);
    EXPECT_EQ(out[0].ack, 1000u);
    EXPECT_EQ(tohex(out[0].options), r.synack_options);
    const bool scaled = r.options.size() == 8;
    EXPECT_EQ(c.pcb->rcv_wscale, scaled ? 6 : 0);
    EXPECT_EQ(c.pcb->snd_wnd, scaled ? 64000u : 1000u);
    EXPECT_EQ(c.pcb->mss, 1420);
  }
}

TEST(LwtcpInput, SynReceivedRepeatsItsSynAckAndCountsNoSynAsSent) {
  Conn c;
  c.pcb->state = LISTEN;
  tcp_accept(c.pcb, [](void* arg, tcp_pcb*, tcp_err_t) {
    static_cast<Conn*>(arg)->events.push_back("accept");
    return TCP_OK;
  });
  c.input(999, 0, TCP_SYN, 3015, {}, kSynOptions);
  const auto first = c.take();
  ASSERT_EQ(first.size(), 1u);
  c.input(999, 0, TCP_SYN, 3015, {}, kSynOptions);
  const auto again = c.take();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].seq, first[0].seq);
  EXPECT_EQ(again[0].flags, TCP_SYN | TCP_ACK);
  // An acknowledgement outside (snd_una, snd_nxt] is refused; the right one establishes, and the
  // SYN it acknowledges is not reported as sent data.
  c.ack(first[0].seq);
  EXPECT_EQ(c.pcb->state, SYN_RCVD);
  c.ack(first[0].seq + 1);
  EXPECT_EQ(c.pcb->state, ESTABLISHED);
  EXPECT_EQ(c.take_events(), std::vector<std::string>{"accept"});
  EXPECT_EQ(c.pcb->cwnd, 4380u);
}

TEST(LwtcpInput, ActiveOpenCompletesOnTheRightSynAck) {
  Conn c;
  ASSERT_EQ(tcp_connect(c.pcb, [](void* arg, tcp_pcb*, tcp_err_t) {
              static_cast<Conn*>(arg)->events.push_back("connected");
              return TCP_OK;
            }),
            TCP_OK);
  const uint32_t iss = c.pcb->snd_nxt;
  c.take();
  c.input(5000, iss + 7, TCP_SYN | TCP_ACK, 3015, {}, kSynOptions);  // wrong number: reset composed only
  EXPECT_EQ(c.pcb->state, SYN_SENT);
  c.input(5000, iss, TCP_SYN | TCP_ACK, 3015, {}, kSynOptions);
  EXPECT_EQ(c.pcb->state, ESTABLISHED);
  EXPECT_EQ(c.take_events(), std::vector<std::string>{"connected"});
  const auto out = c.take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].flags, TCP_ACK);
  EXPECT_EQ(out[0].ack, 5001u);
  EXPECT_EQ(c.pcb->snd_space, TCP_SND_BUF);
  EXPECT_EQ(c.pcb->snd_queuelen, 0);
  EXPECT_EQ(c.pcb->snd_wnd, 192960u);
}

TEST(LwtcpInput, ResetsInsideTheWindowEndTheConnectionAndTheCallbackMayReleaseIt) {
  struct Row {
    int64_t offset;  // from rcv_nxt
    bool accepted;
  } rows[] = {{0, true}, {1, true}, {192960, true}, {192961, false}, {-1, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.offset);
    Conn c;
    c.establish_passive();
    c.release_on_err = true;
    c.input(static_cast<uint32_t>(c.peer_seq + r.offset), 0, TCP_RST, 0);
    if (r.accepted) {
      EXPECT_EQ(c.pcb, nullptr);
      EXPECT_EQ(c.take_events(), std::vector<std::string>{kReset});
    } else {
      EXPECT_EQ(c.pcb->state, ESTABLISHED);
      EXPECT_TRUE(c.events.empty());
    }
  }
  {
    SCOPED_TRACE("SYN_SENT: a reset acknowledging the SYN");
    Conn c;
    c.release_on_err = true;
    ASSERT_EQ(tcp_connect(c.pcb, nullptr), TCP_OK);
    c.input(0, c.pcb->snd_nxt + 1, TCP_RST | TCP_ACK, 0);
    EXPECT_EQ(c.pcb->state, SYN_SENT);
    c.input(0, c.pcb->snd_nxt, TCP_RST | TCP_ACK, 0);
    EXPECT_EQ(c.pcb, nullptr);
    EXPECT_EQ(c.take_events(), std::vector<std::string>{kReset});
  }
  {
    SCOPED_TRACE("a block left in CLOSED takes nothing more");
    Conn c;
    c.establish_passive();
    c.input(c.peer_seq, 0, TCP_RST, 0);
    EXPECT_EQ(c.take_events(), std::vector<std::string>{kReset});
    EXPECT_EQ(c.pcb->state, CLOSED);
    c.input(c.peer_seq, 0, TCP_RST, 0);
    c.peer_data(pattern(0, 10));
    c.input(c.peer_seq, 0, TCP_SYN, 3015);
    EXPECT_TRUE(c.events.empty());
    EXPECT_TRUE(c.take().empty());
  }
}

TEST(LwtcpInput, ATinyWindowInTheSynAckLeavesDataQueuedBeforeItAlone) {
  Conn c;
  ASSERT_EQ(tcp_connect(c.pcb, nullptr), TCP_OK);
  ASSERT_EQ(c.write(1000), TCP_OK);  // queued in SYN_SENT with the full mss
  c.input(5000, c.pcb->snd_nxt, TCP_SYN | TCP_ACK, 2, {}, kSynOptions);  // window 2 << 6
  ASSERT_EQ(c.pcb->state, ESTABLISHED);
  EXPECT_EQ(c.write(100), TCP_OK) << "later writes go on";
  EXPECT_EQ(c.pcb->snd_buffered - c.pcb->snd_una, 1100u);
}

TEST(LwtcpInput, SynWhenEstablishedIsAnsweredByAnAcknowledgementOnly) {
  Conn c;
  c.establish_passive();
  c.input(c.peer_seq + 50, 0, TCP_SYN, 3015, {}, kSynOptions);
  const auto out = c.take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].flags, TCP_ACK);
  EXPECT_EQ(out[0].ack, c.peer_seq);
  EXPECT_EQ(c.pcb->state, ESTABLISHED);
  EXPECT_TRUE(c.events.empty());
}

TEST(LwtcpInput, FastRetransmitAndRecovery) {
  Conn c;
  c.establish_passive();
  c.pcb->cwnd = 100000;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(c.write(1420, static_cast<uint8_t>(i)), TCP_OK);
  tcp_output(c.pcb);
  ASSERT_EQ(c.take().size(), 5u);
  const uint32_t una = c.pcb->snd_una;
  c.ack(una);
  c.ack(una);
  EXPECT_TRUE(c.take().empty());
  EXPECT_EQ(c.pcb->dup_acks, 2);
  c.ack(una);  // the third
  auto out = c.take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].seq, una);
  EXPECT_EQ(out[0].data.size(), 1420u);
  EXPECT_TRUE(c.pcb->flags & TF_IN_RECOVERY);
  EXPECT_EQ(c.pcb->ssthresh, 50000u);  // min(cwnd, snd_wnd) / 2
  EXPECT_EQ(c.pcb->cwnd, 50000u + 3 * 1420);
  c.ack(una);
  c.ack(una);
  EXPECT_EQ(c.pcb->cwnd, 50000u + 5 * 1420);
  EXPECT_TRUE(c.take().empty());
  // A segment with data is no duplicate.
  c.input(c.peer_seq, una, TCP_ACK, 3015, pattern(0, 4));
  c.peer_seq += 4;
  EXPECT_EQ(c.pcb->dup_acks, 0);
  c.take_events();
  c.ack(una + 1420);
  EXPECT_FALSE(c.pcb->flags & TF_IN_RECOVERY);
  EXPECT_EQ(c.pcb->cwnd, 50000u + 1420u * 1420 / 50000);
  EXPECT_EQ(c.take_events(), std::vector<std::string>{"sent 1420"});
}

TEST(LwtcpInput, OutOfOrderSegmentsAreDeliveredInOneCall) {
  Conn c;
  c.establish_passive();
  const uint32_t start = c.peer_seq;
  const auto data = pattern(0, 300);
  auto part = [&](int i) { return std::vector<uint8_t>(data.begin() + 100 * i, data.begin() + 100 * (i + 1)); };
  c.input(start + 200, c.pcb->snd_nxt, TCP_ACK, 3015, part(2));
  c.input(start + 100, c.pcb->snd_nxt, TCP_ACK, 3015, part(1));
  const auto dups = c.take();
  ASSERT_EQ(dups.size(), 2u);
  for (const auto& d : dups) EXPECT_EQ(d.ack, start);
  EXPECT_TRUE(c.events.empty());
  c.input(start, c.pcb->snd_nxt, TCP_ACK, 3015, part(0));
  EXPECT_EQ(c.take_events(), std::vector<std::string>{"recv 300"});
  EXPECT_EQ(c.received, std::string(data.begin(), data.end()));
  EXPECT_TRUE(c.take().empty()) << "one in-order segment: the acknowledgement waits a fast tick";
  c.tmr(1);
  const auto out = c.take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ack, start + 300);
}

TEST(LwtcpInput, OverlappingOutOfOrderSegmentsAreMergedWithoutDuplicates) {
  // (offset, length) from rcv_nxt, in arrival order, then the whole stream once more as the peer's
  // retransmission would bring it (a queued segment cut short by a later one waits for that).
  const std::vector<std::vector<std::pair<uint32_t, uint32_t>>> orders = {
      {{50, 50}, {60, 20}, {40, 100}, {150, 50}, {0, 50}},
      {{100, 100}, {20, 30}, {10, 100}, {0, 10}},
      {{120, 10}, {100, 60}, {90, 5}, {160, 40}, {0, 95}, {95, 30}},
  };
  const auto stream = pattern(0, 200);
  for (size_t o = 0; o < orders.size(); ++o) {
    SCOPED_TRACE(o);
    Conn c;
    c.establish_passive();
    for (auto [off, len] : orders[o])
      c.input(c.peer_seq + off, c.pcb->snd_nxt, TCP_ACK, 3015,
              std::vector<uint8_t>(stream.begin() + off, stream.begin() + off + len));
    c.input(c.peer_seq, c.pcb->snd_nxt, TCP_ACK, 3015, stream);
    EXPECT_EQ(c.received, std::string(stream.begin(), stream.end()));
    EXPECT_EQ(c.pcb->rcv_nxt, c.peer_seq + 200);
    EXPECT_EQ(c.pcb->ooseq, nullptr);
  }
}

TEST(LwtcpInput, ZeroWindowRefusesEvenDataAtRcvNxt) {
  Conn c;
  c.establish_passive();
  c.pcb->rcv_wnd = 0;
  c.peer_data(pattern(0, 10));
  EXPECT_TRUE(c.events.empty());
  const auto out = c.take();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].ack, c.peer_seq - 10);
}

TEST(LwtcpInput, DelayedAcknowledgements) {
  Conn c;
  c.establish_passive();
  c.peer_data(pattern(0, 10));
  EXPECT_TRUE(c.take().empty());
  c.tmr(1);
  EXPECT_EQ(c.take().size(), 1u) << "at the next fast tick";
  c.peer_data(pattern(0, 10));
  EXPECT_TRUE(c.take().empty());
  c.peer_data(pattern(0, 10));
  const auto out = c.take();
  ASSERT_EQ(out.size(), 1u) << "the second one at once";
  EXPECT_EQ(out[0].ack, c.peer_seq);
  c.tmr(1);
  EXPECT_TRUE(c.take().empty());
}

TEST(LwtcpInput, DataAfterTheOwnersCloseAbortsTheBlock) {
  Conn c;
  c.establish_passive();
  c.release_on_err = true;
  ASSERT_EQ(tcp_close(c.pcb), TCP_OK);
  ASSERT_EQ(c.pcb->state, FIN_WAIT_1);
  c.peer_data(pattern(0, 10));
  EXPECT_EQ(c.pcb, nullptr);
  EXPECT_EQ(c.take_events(), std::vector<std::string>{kAborted});
}

TEST(LwtcpInput, RefusedDataHoldsNewDataBackAndItsFinComesAfterIt) {
  Conn c;
  c.establish_passive();
  c.pcb->cwnd = 100000;
  ASSERT_EQ(c.write(30), TCP_OK);
  tcp_output(c.pcb);
  c.take();
  c.recv_result = TCP_ERR_NOMEM;
  c.peer_data(pattern(0, 50), TCP_FIN);
  ASSERT_NE(c.pcb->refused_data, nullptr);
  EXPECT_TRUE(c.pcb->refused_data->flags & PBUF_FIN_PENDING);
  const uint32_t rcv_nxt = c.pcb->rcv_nxt;
  c.take();
  c.input(c.peer_seq, c.pcb->snd_una, TCP_ACK, 3015, pattern(9, 5));  // new data: dropped unanswered
  EXPECT_EQ(c.pcb->rcv_nxt, rcv_nxt);
  EXPECT_TRUE(c.take().empty());
  c.ack(c.pcb->snd_nxt);  // a pure acknowledgement goes through
  EXPECT_EQ(c.take_events(), std::vector<std::string>{"sent 30"});
  c.tmr(1);
  EXPECT_TRUE(c.events.empty()) << "still refused";
  c.recv_result = TCP_OK;
  c.tmr(1);
  EXPECT_EQ(c.take_events(), (std::vector<std::string>{"recv 50", "recv end"}));
  EXPECT_EQ(c.pcb->rcv_wnd, TCP_WND);
}

TEST(LwtcpInput, SentReportsSplitLargeAcksAndLeaveOutSynAndFin) {
  {
    Conn c;
    c.establish_passive();
    c.pcb->cwnd = 200000;
    ASSERT_EQ(c.write(35000), TCP_OK);
    ASSERT_EQ(c.write(35000), TCP_OK);
    tcp_output(c.pcb);
    c.input(c.peer_seq, c.pcb->snd_una + 70000, 0, 3015);  // no ACK flag: nothing
    EXPECT_TRUE(c.events.empty());
    c.ack(c.pcb->snd_una + 70000);
    EXPECT_EQ(c.take_events(), (std::vector<std::string>{"sent 65535", "sent 4465"}));
  }
  {
    Conn c;
    c.establish_passive();
    ASSERT_EQ(c.write(10), TCP_OK);
    ASSERT_EQ(tcp_close(c.pcb), TCP_OK);  // the FIN rides on the data
    c.ack(c.pcb->snd_nxt);
    EXPECT_EQ(c.take_events(), std::vector<std::string>{"sent 10"});
    EXPECT_EQ(c.pcb->state, FIN_WAIT_2);
  }
}

TEST(LwtcpInput, DataFarBehindRcvNxtIsDroppedNotTrimmed) {
  struct Row {
    uint32_t behind;
    bool delivered;
  } rows[] = {{32766, true}, {32767, false}, {40000, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.behind);
    Conn c;
    c.establish_passive();
    c.input(c.peer_seq - r.behind, c.pcb->snd_nxt, TCP_ACK, 3015, pattern(0, r.behind + 10));
    EXPECT_EQ(c.events, r.delivered ? std::vector<std::string>{"recv 10"} : std::vector<std::string>{});
    if (r.delivered) {
      const auto sent = pattern(0, r.behind + 10);
      EXPECT_EQ(c.received, std::string(sent.end() - 10, sent.end()));
    }
    c.tmr(1);
    EXPECT_FALSE(c.take().empty()) << "acknowledged";
  }
}

TEST(LwtcpInput, ClosingSequencesReachTheirStates) {
  {
    SCOPED_TRACE("FIN_WAIT_1, FIN with the ack of ours: TIME_WAIT");
    Conn c;
    c.establish_passive();
    tcp_close(c.pcb);
    c.peer_data({}, TCP_FIN);
    EXPECT_EQ(c.pcb->state, TIME_WAIT);
  }
  {
    SCOPED_TRACE("FIN_WAIT_1, FIN before the ack of ours: CLOSING, then TIME_WAIT");
    Conn c;
    c.establish_passive();
    tcp_close(c.pcb);
    c.input(c.peer_seq, c.pcb->snd_una, TCP_ACK | TCP_FIN, 3015);
    EXPECT_EQ(c.pcb->state, CLOSING);
    c.peer_seq++;
    c.ack(c.pcb->snd_nxt);
    EXPECT_EQ(c.pcb->state, TIME_WAIT);
  }
  {
    SCOPED_TRACE("FIN_WAIT_2 then FIN: TIME_WAIT, acknowledged at once");
    Conn c;
    c.establish_passive();
    tcp_close(c.pcb);
    c.ack(c.pcb->snd_nxt);
    EXPECT_EQ(c.pcb->state, FIN_WAIT_2);
    c.take();
    c.peer_data({}, TCP_FIN);
    EXPECT_EQ(c.pcb->state, TIME_WAIT);
    EXPECT_EQ(c.take().size(), 1u);
  }
  {
    SCOPED_TRACE("the peer closes first; the end reported once; LAST_ACK then CLOSED");
    Conn c;
    c.establish_passive();
    c.peer_data(pattern(0, 5), TCP_FIN);
    EXPECT_EQ(c.take_events(), (std::vector<std::string>{"recv 5", "recv end"}));
    EXPECT_EQ(c.pcb->state, CLOSE_WAIT);
    tcp_close(c.pcb);
    c.ack(c.pcb->snd_nxt);
    EXPECT_EQ(c.pcb->state, CLOSED);
    EXPECT_TRUE(c.events.empty());
  }
}

}  // namespace
}  // namespace velmor
