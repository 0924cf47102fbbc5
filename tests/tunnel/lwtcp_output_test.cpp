// Output of the reduced TCP, read back as the exact bytes the output function receives: the known
// answers of lwtcp_answers.py (handshake, data, FIN, probes, keep-alive, the worked acknowledgement,
// the window clamp) and the tables of queuing, windows, Nagle's rule, retransmission and failures,
// where the tests build the expected segments on their own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lwtcp_fixture.h"
#include "tcp.h"

namespace velmor {
namespace {

using namespace test;

const std::vector<uint8_t> kNoOptions;

// A data segment of the established block (acknowledging 6510, window 3015).
std::string data_segment(uint32_t seq, uint8_t flags, const std::vector<uint8_t>& data) {
  return segment_hex(seq, 6510, static_cast<uint16_t>(0x4000 | TCP_ACK | flags), 3015, kNoOptions, data);
}

TEST(LwtcpSegmentBuilder, AgreesWithTheScript) {
  const json_t* segments = json_object_get(lwtcp_answers(), "segments");
  const char* name;
  const json_t* s;
  json_object_foreach(const_cast<json_t*>(segments), name, s) {
    const json_t* data = json_object_get(s, "data");
    EXPECT_EQ(segment_hex(json_integer_value(json_object_get(s, "seq_no")), json_integer_value(json_object_get(s, "ack_no")),
                          json_integer_value(json_object_get(s, "offset_flags")), json_integer_value(json_object_get(s, "window")),
                          unhex(json_string_value(json_object_get(s, "options"))),
                          pattern(json_integer_value(json_array_get(data, 0)), json_integer_value(json_array_get(data, 1)))),
              json_string_value(json_object_get(s, "hex")))
        << name;
  }
  EXPECT_EQ(answer_hex("ack_worked_example"), "00000001000000014010" "0bc7" "b410" "0000");
}

TEST(LwtcpKnownAnswers, HandshakeSegments) {
  {
    SCOPED_TRACE("SYN of an active open: no ACK, both options, the window cut to 16 bits");
    Block b;
    b.pcb.state = SYN_SENT;
    b.pcb.snd_nxt = 6510;
    b.pcb.snd_una = b.pcb.snd_buffered = 6509;
    b.pcb.snd_wnd = 192960;
    ASSERT_EQ(tcp_enqueue_flags(&b.pcb, TCP_SYN), TCP_OK);
    EXPECT_EQ(b.pcb.snd_buffered, 6510u);
    EXPECT_EQ(b.pcb.snd_space, TCP_SND_BUF - 1);
    ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
    EXPECT_EQ(b.take(), std::vector<std::string>{answer_hex("syn")});
    EXPECT_EQ(b.pcb.snd_nxt, 6510u);
    EXPECT_EQ(queue_of(b.pcb.unacked), (std::vector<SegInfo>{{6509, 0, TCP_SYN}}));
    EXPECT_EQ(b.pcb.rto_timer, 0);
    // Once established, every segment carries the acknowledgement.
    b.pcb.state = ESTABLISHED;
    b.pcb.snd_una = 6510;
    b.pcb.cwnd = 4380;
    b.pcb.rcv_nxt = 6510;
    b.pcb.rcv_wscale = 6;
    b.pcb.flags |= TF_NO_NAGLE;
    ASSERT_EQ(b.write(1), TCP_OK);
    ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
    EXPECT_EQ(b.take(), std::vector<std::string>{answer_hex("data_odd")});
  }
  for (bool peer_scales : {true, false}) {
    SCOPED_TRACE(peer_scales ? "SYN-ACK to a SYN with the scale option" : "SYN-ACK to a SYN without it");
    Block b;
    b.pcb.state = SYN_RCVD;
    b.pcb.snd_nxt = b.pcb.snd_una = b.pcb.snd_buffered = 6510;
    b.pcb.rcv_nxt = b.pcb.rcv_right_edge = 6510;
    b.pcb.snd_wnd = b.pcb.cwnd = 192960;
    if (peer_scales) {
      b.pcb.flags |= TF_WSCALE;
      b.pcb.rcv_wscale = 6;
    }
    ASSERT_EQ(tcp_enqueue_flags(&b.pcb, TCP_SYN | TCP_ACK), TCP_OK);
    ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
    EXPECT_EQ(b.take(), std::vector<std::string>{answer_hex(peer_scales ? "synack_wscale" : "synack_no_wscale")});
    EXPECT_EQ(b.pcb.rcv_right_edge, 6510u + 192960u);
  }
}

TEST(LwtcpKnownAnswers, HeaderOnlySegments) {
  {
    SCOPED_TRACE("the worked acknowledgement");
    Block b;
    b.establish();
    b.pcb.snd_nxt = 1;
    b.pcb.rcv_nxt = 1;
    b.pcb.flags |= TF_ACK_PENDING | TF_ACK_IMMEDIATE;
    ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);  // nothing to send: an empty acknowledgement
    EXPECT_EQ(b.take(), std::vector<std::string>{answer_hex("ack_worked_example")});
    EXPECT_EQ(b.pcb.flags & (TF_ACK_PENDING | TF_ACK_IMMEDIATE), 0);
    EXPECT_EQ(b.pcb.rcv_right_edge, 1u + 192960u);
  }
  {
    SCOPED_TRACE("a window too large for 16 bits without scaling is 65535");
    Block b;
    b.establish();
    b.pcb.rcv_wscale = 0;
    b.pcb.flags &= static_cast<uint16_t>(~TF_WSCALE);
    b.pcb.rcv_announced = 131072;
    ASSERT_EQ(tcp_send_empty_ack(&b.pcb), TCP_OK);
    EXPECT_EQ(b.take(), std::vector<std::string>{answer_hex("ack_window_clamped")});
  }
  {
    SCOPED_TRACE("keep-alive: snd_nxt - 1, no data");
    Block b;
    b.establish();
    b.pcb.snd_nxt = 9350;
    ASSERT_EQ(tcp_keepalive(&b.pcb), TCP_OK);
    EXPECT_EQ(b.take(), std::vector<std::string>{answer_hex("keepalive")});
  }
}

TEST(LwtcpKnownAnswers, DataFinAndProbes) {
  {
    SCOPED_TRACE("3000 bytes with mss 1420: 1420, 1420 and 160, the push on the last");
    Block b;
    b.establish();
    ASSERT_EQ(b.write(3000), TCP_OK);
    EXPECT_EQ(queue_of(b.pcb.unsent), (std::vector<SegInfo>{{6510, 1420, 0}, {7930, 1420, 0}, {9350, 160, TCP_PSH}}));
    EXPECT_EQ(b.pcb.snd_buffered, 9510u);
    EXPECT_EQ(b.pcb.snd_space, TCP_SND_BUF - 3000);
    EXPECT_EQ(b.pcb.snd_queuelen, 3);
    b.pcb.ticks = 77;
    ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
    EXPECT_EQ(b.take(), (std::vector<std::string>{answer_hex("data_1420_first"), answer_hex("data_1420_second"),
                                                   answer_hex("data_160_last")}));
    EXPECT_EQ(b.pcb.snd_nxt, 9510u);
    EXPECT_EQ(b.pcb.unsent, nullptr);
    EXPECT_EQ(queue_of(b.pcb.unacked).size(), 3u);
    EXPECT_EQ(b.pcb.rtt_start, 77u);
    EXPECT_EQ(b.pcb.rtt_seq, 6510u);
    EXPECT_EQ(b.pcb.rto_timer, 0);
  }
  {
    SCOPED_TRACE("a FIN rides on unsent data, or goes alone");
    Block b;
    b.establish();
    ASSERT_EQ(b.write(5), TCP_OK);
    ASSERT_EQ(tcp_send_fin(&b.pcb), TCP_OK);
    EXPECT_EQ(b.take(), std::vector<std::string>{answer_hex("data_fin")});
    EXPECT_TRUE(b.pcb.flags & TF_FIN_QUEUED);
    EXPECT_EQ(b.pcb.snd_nxt, 6516u);

    Block alone;
    alone.establish();
    ASSERT_EQ(alone.write(5), TCP_OK);
    ASSERT_EQ(tcp_output(&alone.pcb), TCP_OK);
    alone.take();
    ASSERT_EQ(tcp_send_fin(&alone.pcb), TCP_OK);
    EXPECT_EQ(alone.take(), std::vector<std::string>{answer_hex("fin")});
    EXPECT_EQ(queue_of(alone.pcb.unacked), (std::vector<SegInfo>{{6510, 5, TCP_ACK | TCP_PSH}, {6515, 0, TCP_ACK | TCP_FIN}}));
    EXPECT_EQ(alone.pcb.snd_queuelen, 2);
    EXPECT_EQ(alone.pcb.snd_space, TCP_SND_BUF - 6);

    // A retransmission held on unsent by a closed window is not the end of the data.
    Block held;
    held.establish();
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(held.write(5), TCP_OK);
      ASSERT_EQ(tcp_output(&held.pcb), TCP_OK);
    }
    held.take();
    held.pcb.snd_wnd = 0;
    tcp_rexmit(&held.pcb);
    ASSERT_EQ(tcp_send_fin(&held.pcb), TCP_OK);
    EXPECT_TRUE(held.take().empty());
    EXPECT_EQ(queue_of(held.pcb.unsent), (std::vector<SegInfo>{{6510, 5, TCP_ACK | TCP_PSH}, {6520, 0, TCP_FIN}}));
  }
  {
    SCOPED_TRACE("probes: the first data byte of the first unacknowledged segment, or the bare FIN");
    Block b;
    b.establish();
    ASSERT_EQ(b.write(3, 0x5A), TCP_OK);
    ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
    ASSERT_EQ(b.write(4, 0x11), TCP_OK);  // unsent behind it does not matter
    b.take();
    ASSERT_EQ(tcp_zero_window_probe(&b.pcb), TCP_OK);
    EXPECT_EQ(b.take(), std::vector<std::string>{answer_hex("probe_byte")});
    EXPECT_EQ(b.pcb.snd_nxt, 6513u);
    EXPECT_EQ(queue_of(b.pcb.unacked).size(), 1u);
    EXPECT_EQ(queue_of(b.pcb.unsent).size(), 1u);

    Block fin;
    fin.establish();
    fin.pcb.snd_buffered = fin.pcb.snd_nxt = fin.pcb.snd_una = 6515;
    ASSERT_EQ(tcp_enqueue_flags(&fin.pcb, TCP_FIN), TCP_OK);
    ASSERT_EQ(tcp_zero_window_probe(&fin.pcb), TCP_OK);  // the FIN is still unsent
    EXPECT_EQ(fin.take(), std::vector<std::string>{answer_hex("probe_fin")});
    EXPECT_EQ(fin.pcb.snd_nxt, 6515u);

    Block empty;
    empty.establish();
    EXPECT_EQ(tcp_zero_window_probe(&empty.pcb), TCP_OK);
    EXPECT_TRUE(empty.take().empty());
  }
}

TEST(LwtcpWrite, LimitsOfTheSendBufferStateAndSegmentSize) {
  {
    SCOPED_TRACE("snd_space: one byte more fails, exactly fits");
    Block b;
    b.establish();
    b.pcb.snd_space = 1000;
    EXPECT_EQ(b.write(1001), TCP_ERR_NOMEM);
    EXPECT_TRUE(b.pcb.flags & TF_OUTPUT_RETRY);
    EXPECT_EQ(b.pcb.unsent, nullptr);
    EXPECT_EQ(b.write(1000), TCP_OK);
    EXPECT_EQ(b.pcb.snd_space, 0u);
    ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
    EXPECT_EQ(b.take(), std::vector<std::string>{data_segment(6510, TCP_PSH, pattern(0, 1000))});
    EXPECT_FALSE(b.pcb.flags & TF_OUTPUT_RETRY);
  }
  {
    SCOPED_TRACE("a peak window of 2000 limits segments to 1000 bytes");
    Block b;
    b.establish();
    b.pcb.snd_wnd = b.pcb.snd_wnd_peak = 2000;
    ASSERT_EQ(b.write(2500), TCP_OK);
    EXPECT_EQ(queue_of(b.pcb.unsent), (std::vector<SegInfo>{{6510, 1000, 0}, {7510, 1000, 0}, {8510, 500, TCP_PSH}}));
    ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);  // the window takes two
    EXPECT_EQ(b.take(), (std::vector<std::string>{data_segment(6510, 0, pattern(0, 1000)),
                                                   data_segment(7510, 0, pattern(1000 % 256, 1000))}));
    EXPECT_EQ(queue_of(b.pcb.unsent), (std::vector<SegInfo>{{8510, 500, TCP_PSH}}));
  }
  {
    SCOPED_TRACE("states");
    const tcp_err_t expected[TCP_STATE_COUNT] = {TCP_ERR_NOTCONN, TCP_ERR_NOTCONN, TCP_OK,          TCP_OK,
                                                 TCP_OK,          TCP_ERR_NOTCONN, TCP_ERR_NOTCONN, TCP_OK,
                                                 TCP_ERR_NOTCONN, TCP_ERR_NOTCONN, TCP_ERR_NOTCONN};
    for (int s = 0; s < TCP_STATE_COUNT; ++s) {
      Block b;
      b.establish();
      b.pcb.state = static_cast<tcp_state>(s);
      EXPECT_EQ(b.write(10), expected[s]) << tcp_state_name(s);
      EXPECT_EQ(b.write(0), expected[s] == TCP_OK ? TCP_OK : TCP_ERR_NOTCONN) << tcp_state_name(s);
    }
  }
  {
    SCOPED_TRACE("the queue limit of 4000 buffers");
    Block b;
    b.establish();
    ASSERT_EQ(b.write(10), TCP_OK);
    b.pcb.snd_queuelen = 3999;
    EXPECT_EQ(b.write(1420 + 1420 - 10), TCP_ERR_NOMEM);  // two more buffers: 4001
    EXPECT_EQ(queue_of(b.pcb.unsent), (std::vector<SegInfo>{{6510, 10, TCP_PSH}}));
    EXPECT_EQ(b.pcb.snd_queuelen, 3999);
    EXPECT_EQ(b.write(100), TCP_OK);  // one more: 4000
    EXPECT_EQ(b.pcb.snd_queuelen, 4000);
    EXPECT_EQ(b.write(1), TCP_ERR_NOMEM);
    EXPECT_EQ(tcp_enqueue_flags(&b.pcb, TCP_SYN), TCP_ERR_NOMEM);
    EXPECT_EQ(tcp_enqueue_flags(&b.pcb, TCP_FIN), TCP_OK);  // a FIN always passes
    EXPECT_EQ(b.pcb.snd_queuelen, 4001);
  }
}

TEST(LwtcpWrite, LaterWritesFillTheSpareRoomOfTheLastUnsentSegment) {
  Block b;
  b.establish();
  ASSERT_EQ(b.write(100, 0, TCP_WRITE_COPY | TCP_WRITE_MORE), TCP_OK);
  EXPECT_EQ(b.pcb.unsent_oversize, 536);
  EXPECT_EQ(queue_of(b.pcb.unsent), (std::vector<SegInfo>{{6510, 100, 0}}));  // more follows: no push
  // 536 bytes go into the spare room, 784 into a buffer chained behind it, 80 into a new segment.
  ASSERT_EQ(b.write(1400, 100), TCP_OK);
  EXPECT_EQ(queue_of(b.pcb.unsent), (std::vector<SegInfo>{{6510, 1420, 0}, {7930, 80, TCP_PSH}}));
  EXPECT_EQ(pbuf_clen(b.pcb.unsent->buf), 2);
  EXPECT_EQ(b.pcb.snd_queuelen, 3);
  EXPECT_EQ(b.pcb.unsent_oversize, 0);
  ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
  EXPECT_EQ(b.take(), (std::vector<std::string>{data_segment(6510, 0, pattern(0, 1420)),
                                                 data_segment(7930, TCP_PSH, pattern(1420 % 256, 80))}));

  // Without TCP_WRITE_MORE and with Nagle's rule off buffers are never oversized; a short write
  // joins the last unsent segment through a chained buffer and carries the push.
  Block c;
  c.establish();
  ASSERT_EQ(c.write(10), TCP_OK);
  EXPECT_EQ(c.pcb.unsent_oversize, 0);
  ASSERT_EQ(c.write(5, 10), TCP_OK);
  EXPECT_EQ(queue_of(c.pcb.unsent), (std::vector<SegInfo>{{6510, 15, TCP_PSH}}));
  ASSERT_EQ(tcp_output(&c.pcb), TCP_OK);
  EXPECT_EQ(c.take(), std::vector<std::string>{data_segment(6510, TCP_PSH, pattern(0, 15))});

  // With Nagle's rule on, a later buffer of a write gets spare room.
  Block d;
  d.establish();
  d.pcb.flags &= static_cast<uint16_t>(~TF_NO_NAGLE);
  ASSERT_EQ(d.write(1500), TCP_OK);
  EXPECT_EQ(d.pcb.unsent_oversize, 536);
  ASSERT_EQ(d.write(10, 1500 % 256), TCP_OK);
  EXPECT_EQ(queue_of(d.pcb.unsent), (std::vector<SegInfo>{{6510, 1420, 0}, {7930, 90, TCP_PSH}}));
  EXPECT_EQ(d.pcb.unsent_oversize, 526);
  EXPECT_EQ(d.pcb.snd_queuelen, 2);
}

TEST(LwtcpWrite, ReferencedBytesAreSentWithoutACopy) {
  Block b;
  b.establish();
  const auto bytes = pattern(0x30, 1500);
  ASSERT_EQ(tcp_write(&b.pcb, bytes.data(), 1500, 0), TCP_OK);
  EXPECT_EQ(queue_of(b.pcb.unsent), (std::vector<SegInfo>{{6510, 1420, 0}, {7930, 80, TCP_PSH}}));
  EXPECT_EQ(b.pcb.snd_queuelen, 4);  // a header buffer and a reference each
  EXPECT_EQ(b.pcb.unsent->buf->next->payload, bytes.data());
  ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
  EXPECT_EQ(b.take(), (std::vector<std::string>{data_segment(6510, 0, pattern(0x30, 1420)),
                                                 data_segment(7930, TCP_PSH, pattern(0x30 + 1420 % 256, 80))}));
}

TEST(LwtcpWrite, AShortHeapQueuesNothing) {
  // Every way a write can run out: the new segments, their records, the buffer chained onto the
  // last unsent segment; the block must look as before each failure.
  for (uint8_t apiflags : {uint8_t{TCP_WRITE_COPY}, uint8_t{0}}) {
    for (int grants = 0;; ++grants) {
      Block b;
      b.establish();
      ASSERT_EQ(b.write(700, 0, TCP_WRITE_COPY | TCP_WRITE_MORE), TCP_OK);
      const auto before = queue_of(b.pcb.unsent);
      const uint16_t oversize = b.pcb.unsent_oversize, queuelen = b.pcb.snd_queuelen;
      const auto bytes = pattern(0, 3000);
      tcp_err_t err;
      {
        FailingHeap heap(grants);
        err = tcp_write(&b.pcb, bytes.data(), 3000, apiflags);
      }
      if (err == TCP_OK) {
        EXPECT_GT(grants, 2);
        break;
      }
      SCOPED_TRACE(testing::Message() << "flags " << int(apiflags) << ", " << grants << " blocks granted");
      EXPECT_EQ(err, TCP_ERR_NOMEM);
      EXPECT_TRUE(b.pcb.flags & TF_OUTPUT_RETRY);
      EXPECT_EQ(queue_of(b.pcb.unsent), before);
      EXPECT_EQ(b.pcb.unsent_oversize, oversize);
      EXPECT_EQ(b.pcb.snd_queuelen, queuelen);
      EXPECT_EQ(b.pcb.snd_buffered, 7210u);
      EXPECT_EQ(b.pcb.snd_space, TCP_SND_BUF - 700);
      ASSERT_LT(grants, 20);
    }
  }
  Block b;
  b.establish();
  {
    FailingHeap heap(1);  // the buffer but not the record
    EXPECT_EQ(tcp_enqueue_flags(&b.pcb, TCP_FIN), TCP_ERR_NOMEM);
  }
  EXPECT_TRUE(b.pcb.flags & TF_OUTPUT_RETRY);
  EXPECT_EQ(b.pcb.unsent, nullptr);
  EXPECT_EQ(b.pcb.snd_buffered, 6510u);
  b.pcb.flags = 0;
  b.pcb.snd_space = 0;
  EXPECT_EQ(tcp_enqueue_flags(&b.pcb, TCP_FIN), TCP_ERR_NOMEM);
  EXPECT_FALSE(b.pcb.flags & TF_OUTPUT_RETRY);
  {
    FailingHeap heap(0);
    EXPECT_EQ(tcp_send_empty_ack(&b.pcb), TCP_ERR_NOBUF);
    EXPECT_EQ(b.pcb.flags & (TF_ACK_PENDING | TF_ACK_IMMEDIATE), TF_ACK_PENDING | TF_ACK_IMMEDIATE);
    EXPECT_EQ(tcp_keepalive(&b.pcb), TCP_ERR_NOMEM);
  }
}

TEST(LwtcpOutput, NaglesRuleHoldsALoneShortSegmentWhileDataIsUnacknowledged) {
  struct Row {
    const char* what;
    uint16_t flags;
    size_t second_write;
    bool sent_at_once;
  } rows[] = {
      {"Nagle on, short", 0, 10, false},
      {"Nagle on, a full segment", 0, 1420, true},
      {"Nagle off", TF_NO_NAGLE, 10, true},
      {"Nagle on, in recovery", TF_IN_RECOVERY, 10, true},
      {"Nagle on, after a failed output", TF_OUTPUT_RETRY, 10, true},
      {"Nagle on, FIN queued", TF_FIN_QUEUED, 10, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Block b;
    b.establish();
    b.pcb.flags = static_cast<uint16_t>(TF_WSCALE | (r.flags & TF_NO_NAGLE));
    ASSERT_EQ(b.write(100), TCP_OK);
    ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
    EXPECT_EQ(b.take().size(), 1u);  // nothing unacknowledged yet: the first leaves
    ASSERT_EQ(b.write(r.second_write, 100), TCP_OK);
    b.pcb.flags |= r.flags;
    ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
    const auto sent = b.take();
    if (r.sent_at_once) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0], data_segment(6610, TCP_PSH, pattern(100, r.second_write)));
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(queue_of(b.pcb.unsent).size(), 1u);
    }
  }
}

TEST(LwtcpOutput, WindowsLimitWhatLeaves) {
  Block b;
  b.establish();
  ASSERT_EQ(b.write(3000), TCP_OK);
  b.pcb.cwnd = 1420;  // the congestion window takes one
  ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
  EXPECT_EQ(b.take(), std::vector<std::string>{answer_hex("data_1420_first")});
  b.pcb.cwnd = 192960;
  b.pcb.snd_wnd = 2839;  // one byte short of the second
  ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
  EXPECT_TRUE(b.take().empty());
  b.pcb.snd_wnd = 3000;
  ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
  EXPECT_EQ(b.take(), (std::vector<std::string>{answer_hex("data_1420_second"), answer_hex("data_160_last")}));
  // An acknowledgement is owed but the data does not fit: it goes alone.
  b.pcb.snd_una = b.pcb.snd_nxt;
  ASSERT_EQ(b.write(10), TCP_OK);
  b.pcb.snd_wnd = 0;
  b.pcb.flags |= TF_ACK_IMMEDIATE;
  ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
  EXPECT_EQ(b.take(), std::vector<std::string>{segment_hex(9510, 6510, 0x4010, 3015, kNoOptions, {})});
}

TEST(LwtcpOutput, RetransmissionsResendTheSameBytes) {
  Block b;
  b.establish();
  ASSERT_EQ(b.write(3000), TCP_OK);
  b.pcb.ticks = 5;
  ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
  const auto first = b.take();
  ASSERT_EQ(first.size(), 3u);
  {
    SCOPED_TRACE("after a time-out cwnd is mss: of the former unacked only the first leaves");
    b.pcb.cwnd = b.pcb.mss;
    b.pcb.ticks = 9;
    tcp_rexmit_rto(&b.pcb);
    EXPECT_EQ(b.take(), std::vector<std::string>{first[0]});
    EXPECT_EQ(queue_of(b.pcb.unacked), (std::vector<SegInfo>{{6510, 1420, TCP_ACK}}));
    EXPECT_EQ(queue_of(b.pcb.unsent), (std::vector<SegInfo>{{7930, 1420, TCP_ACK}, {9350, 160, TCP_ACK | TCP_PSH}}));
    EXPECT_EQ(b.pcb.retransmits, 1);
    EXPECT_EQ(b.pcb.snd_nxt, 9510u);
    EXPECT_EQ(b.pcb.rtt_start, 9u);  // the measurement was cancelled and starts again
  }
  {
    SCOPED_TRACE("the rest, then a single retransmission puts the first back in order");
    b.pcb.cwnd = 192960;
    ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
    EXPECT_EQ(b.take(), (std::vector<std::string>{first[1], first[2]}));
    EXPECT_EQ(queue_of(b.pcb.unacked).size(), 3u);
    ASSERT_EQ(b.write(10, 3000 % 256), TCP_OK);
    tcp_rexmit(&b.pcb);
    EXPECT_TRUE(b.take().empty());  // nothing is sent here
    EXPECT_EQ(queue_of(b.pcb.unsent), (std::vector<SegInfo>{{6510, 1420, TCP_ACK}, {9510, 10, TCP_PSH}}));
    EXPECT_EQ(b.pcb.retransmits, 2);
    EXPECT_EQ(b.pcb.rtt_start, 0u);
    ASSERT_EQ(tcp_output(&b.pcb), TCP_OK);
    EXPECT_EQ(b.take(), (std::vector<std::string>{first[0], data_segment(9510, TCP_PSH, pattern(3000 % 256, 10))}));
    EXPECT_EQ(queue_of(b.pcb.unacked),
              (std::vector<SegInfo>{{6510, 1420, TCP_ACK}, {7930, 1420, TCP_ACK}, {9350, 160, TCP_ACK | TCP_PSH},
                                    {9510, 10, TCP_ACK | TCP_PSH}}));
  }
  {
    SCOPED_TRACE("fast retransmit: once per recovery");
    b.pcb.cwnd = 20000;
    b.pcb.snd_wnd = 10000;
    tcp_rexmit_fast(&b.pcb);
    EXPECT_EQ(b.pcb.ssthresh, 5000u);
    EXPECT_EQ(b.pcb.cwnd, 5000u + 3 * 1420);
    EXPECT_TRUE(b.pcb.flags & TF_IN_RECOVERY);
    EXPECT_EQ(queue_of(b.pcb.unsent).size(), 1u);
    tcp_rexmit_fast(&b.pcb);
    EXPECT_EQ(queue_of(b.pcb.unsent).size(), 1u);
    EXPECT_EQ(b.pcb.retransmits, 3);
    b.pcb.flags &= static_cast<uint16_t>(~TF_IN_RECOVERY);
    b.pcb.cwnd = b.pcb.snd_wnd = 1000;
    tcp_rexmit_fast(&b.pcb);
    EXPECT_EQ(b.pcb.ssthresh, 2u * 1420);  // at least two segments
  }
  Block idle;
  idle.establish();
  tcp_rexmit_rto(&idle.pcb);
  tcp_rexmit(&idle.pcb);
  tcp_rexmit_fast(&idle.pcb);
  EXPECT_EQ(idle.pcb.retransmits, 0);
  EXPECT_FALSE(idle.pcb.flags & TF_IN_RECOVERY);
}

TEST(LwtcpOutput, AFailingOutputFunctionLeavesTheBlockAsItWas) {
  Block b;
  b.establish();
  ASSERT_EQ(b.write(3000), TCP_OK);
  b.output_result = -4;
  EXPECT_EQ(tcp_output(&b.pcb), -4);
  EXPECT_EQ(b.pcb.snd_nxt, 6510u);
  EXPECT_EQ(queue_of(b.pcb.unsent).size(), 3u);
  EXPECT_EQ(b.pcb.unacked, nullptr);
  EXPECT_TRUE(b.pcb.flags & TF_OUTPUT_RETRY);
  b.output_result = TCP_OK;
  EXPECT_EQ(tcp_output(&b.pcb), TCP_OK);
  EXPECT_EQ(b.take(), (std::vector<std::string>{answer_hex("data_1420_first"), answer_hex("data_1420_second"),
                                                 answer_hex("data_160_last")}));
  EXPECT_FALSE(b.pcb.flags & TF_OUTPUT_RETRY);

  // A failed acknowledgement is owed again, for the fast timer.
  b.output_result = -4;
  EXPECT_EQ(tcp_send_empty_ack(&b.pcb), -4);
  EXPECT_EQ(b.pcb.flags & (TF_ACK_PENDING | TF_ACK_IMMEDIATE), TF_ACK_PENDING | TF_ACK_IMMEDIATE);
  EXPECT_EQ(tcp_keepalive(&b.pcb), -4);
  EXPECT_EQ(tcp_zero_window_probe(&b.pcb), -4);

  // tcp_send_fin passes on the output's failure with the FIN queued.
  Block c;
  c.establish();
  c.output_result = -4;
  EXPECT_EQ(tcp_send_fin(&c.pcb), -4);
  EXPECT_EQ(queue_of(c.pcb.unsent), (std::vector<SegInfo>{{6510, 0, TCP_ACK | TCP_FIN}}));
}

TEST(LwtcpOutput, ResetsAreComposedAndNotSent) {
  // No block, no output function: the segment is built and released (the sanitizers watch).
  tcp_rst(6510, 7000);
  FailingHeap heap(0);
  tcp_rst(6510, 7000);
}

TEST(LwtcpOutputDeathTest, ProgrammingErrorsEndTheProcessWithTheCheckMessage) {
  EXPECT_CHECK_FAILS(
      {
        Block b;
        b.establish();
        tcp_write(&b.pcb, nullptr, 1, TCP_WRITE_COPY);
      },
      "tcp_write: arg == NULL (programmer violates API)", "tcp_out");
  EXPECT_CHECK_FAILS(
      {
        Block b;
        b.pcb.state = LISTEN;
        tcp_output(&b.pcb);
      },
      "don't call tcp_output for listen-pcbs", "tcp_out");
  EXPECT_CHECK_FAILS(
      {
        Block b;
        tcp_enqueue_flags(&b.pcb, TCP_ACK);
      },
      "tcp_enqueue_flags: need either TCP_SYN or TCP_FIN in flags (programmer violates API)", "tcp_out");
  EXPECT_CHECK_FAILS(
      {
        Block b;
        b.establish();
        b.pcb.snd_queuelen = 3;
        b.write(1);
      },
      "tcp_write: pbufs on queue => at least one queue non-empty", "tcp_out");
}

}  // namespace
}  // namespace velmor
