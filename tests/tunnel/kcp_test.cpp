// The kit's KCP without sockets: header bytes, what one flush puts on the wire, what input accepts
// and refuses, a pair of control objects over a seeded lossy link, and the time-driven rules (fast
// resend, time-out back-off, zero-window probing), with time moved by ikcp_update.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "hex.h"
#include "kcp_endpoint.h"

namespace velmor {
namespace {

using namespace test;

TEST(KcpSegmentHeader, EveryCommandEncodesAndDecodesLittleEndian) {
  struct Row {
    KcpSegmentHeader h;
    const char* hex;
  } rows[] = {
      {{0x11223344, IKCP_CMD_PUSH, 2, 1024, 0x01020304, 7, 5, 12}, "44332211" "51" "02" "0004" "04030201" "07000000" "05000000" "0c000000"},
      {{0x11223344, IKCP_CMD_ACK, 0, 1023, 0xfffffffe, 0x80000001, 9, 0}, "44332211" "52" "00" "ff03" "feffffff" "01000080" "09000000" "00000000"},
      {{0xdeadbeef, IKCP_CMD_WASK, 0, 0, 0, 0, 0xabcdef01, 0}, "efbeadde" "53" "00" "0000" "00000000" "00000000" "01efcdab" "00000000"},
      {{1, IKCP_CMD_WINS, 0, 0xffff, 40, 0, 3, 0}, "01000000" "54" "00" "ffff" "28000000" "00000000" "03000000" "00000000"},
  };
  for (const auto& r : rows) {
    uint8_t out[IKCP_OVERHEAD];
    encode_segment_header(out, r.h);
    EXPECT_EQ(tohex(out, sizeof out), r.hex);
    KcpSegmentHeader back;
    auto bytes = unhex(r.hex);
    ASSERT_TRUE(decode_segment_header(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(std::tie(back.conv, back.cmd, back.frg, back.wnd, back.ts, back.sn, back.una, back.len),
              std::tie(r.h.conv, r.h.cmd, r.h.frg, r.h.wnd, r.h.ts, r.h.sn, r.h.una, r.h.len));
    EXPECT_FALSE(decode_segment_header(bytes.data(), IKCP_OVERHEAD - 1, &back));
  }
}

TEST(Kcp, OneMessageGoesOutAsOnePushSegment) {
  Endpoint a;
  a.send("hello");
  ikcp_update(a.kcp.get(), 1000);
  auto sent = a.take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(tohex(sent[0]), "44332211" "51" "00" "0004" "e8030000" "00000000" "00000000" "05000000" "68656c6c6f");
}

TEST(Kcp, MessagesArePackedIntoDatagramsAndCutIntoFragments) {
  struct Row {
    std::vector<size_t> messages;
    std::vector<size_t> datagrams;
    std::vector<std::pair<uint8_t, uint32_t>> segments;  // frg, len in sequence order
  } rows[] = {
      {{100, 100, 100}, {372}, {{0, 100}, {0, 100}, {0, 100}}},
      {{3000}, {1400, 1400, 272}, {{2, 1376}, {1, 1376}, {0, 248}}},
      {{0}, {24}, {{0, 0}}},
      {{1376, 1}, {1400, 25}, {{0, 1376}, {0, 1}}},
      {{1377}, {1400, 25}, {{1, 1376}, {0, 1}}},
      {{10, 1377, 10}, {34, 1400, 59}, {{0, 10}, {1, 1376}, {0, 1}, {0, 10}}},
  };
  for (const auto& r : rows) {
    Endpoint a;
    std::string expected;
    for (size_t n : r.messages) {
      std::string m(n, static_cast<char>('a' + expected.size() % 26));
      expected += m;
      a.send(m);
    }
    EXPECT_EQ(ikcp_waitsnd(a.kcp.get()), static_cast<int>(r.segments.size()));
    ikcp_update(a.kcp.get(), 0);
    auto sent = a.take();
    std::vector<size_t> sizes;
    std::string carried;
    std::vector<std::pair<uint8_t, uint32_t>> segs;
    uint32_t sn = 0;
    for (const auto& d : sent) {
      sizes.push_back(d.size());
      for (const auto& s : segments_of(d)) {
        EXPECT_EQ(s.h.sn, sn++);
        EXPECT_EQ(s.h.cmd, IKCP_CMD_PUSH);
        segs.emplace_back(s.h.frg, s.h.len);
        carried += s.data;
      }
    }
    EXPECT_EQ(sizes, r.datagrams) << r.messages.size() << " messages, first " << r.messages[0];
    EXPECT_EQ(segs, r.segments);
    EXPECT_EQ(carried, expected);
  }
}

TEST(Kcp, SendRefusesMessagesOfMoreFragmentsThanAReceiverGathers) {
  Endpoint a;
  std::string largest(IKCP_MAX_FRAGMENTS * 1376, 'x');
  EXPECT_EQ(ikcp_send(a.kcp.get(), largest.data(), largest.size()), KCP_OK);
  largest += 'x';
  EXPECT_EQ(ikcp_send(a.kcp.get(), largest.data(), largest.size()), KCP_TOO_LARGE);
  EXPECT_EQ(ikcp_waitsnd(a.kcp.get()), static_cast<int>(IKCP_MAX_FRAGMENTS));
}

// A datagram of a good segment, a bad one and another good one: the first counts, nothing after
// the bad one is read.
TEST(Kcp, InputStopsAtTheFirstBadSegment) {
  struct Row {
    const char* what;
    Datagram bad;
  };
  KcpSegmentHeader over = push(1, 10);
  Datagram over_end = segment_bytes(over, "12345");  // length field beyond the datagram
  KcpSegmentHeader cmd80 = push(1, 1), cmd85 = push(1, 1), frg = push(1, 1, IKCP_MAX_FRAGMENTS);
  cmd80.cmd = 80;
  cmd85.cmd = 85;
  Row rows[] = {
      {"foreign conversation", segment_bytes(push(1, 1, 0, 0x11223345), "x")},
      {"command 80", segment_bytes(cmd80, "x")},
      {"command 85", segment_bytes(cmd85, "x")},
      {"128 fragments", segment_bytes(frg, "x")},
      {"length beyond the datagram", over_end},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    Endpoint b;
    Datagram d = segment_bytes(push(0, 1), "a");
    d.insert(d.end(), r.bad.begin(), r.bad.end());
    if (std::string(r.what) != "length beyond the datagram") {
      Datagram after = segment_bytes(push(1, 1), "b");
      d.insert(d.end(), after.begin(), after.end());
    }
    EXPECT_EQ(b.input(d), KCP_BAD_SEGMENT);
    EXPECT_EQ(b.recv(), "a");
    EXPECT_EQ(b.recv(), "<none>");
    ikcp_flush(b.kcp.get());
    auto acks = b.take_segments();
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].h.cmd, IKCP_CMD_ACK);
    EXPECT_EQ(acks[0].h.sn, 0u);
    EXPECT_EQ(acks[0].h.una, 1u);
  }
}

TEST(Kcp, InputOfShortDatagramsAndTrailingBytes) {
  Endpoint b;
  Datagram d = segment_bytes(push(0, 1), "a");
  EXPECT_EQ(ikcp_input(b.kcp.get(), d.data(), IKCP_OVERHEAD - 1), KCP_NOTHING);
  d.resize(d.size() + IKCP_OVERHEAD - 1, 0xff);  // less than a header after the segment: ignored
  EXPECT_EQ(b.input(d), KCP_OK);
  EXPECT_EQ(b.recv(), "a");
}

// Pushed segments are kept only inside the receive window; those below it are acknowledged again.
TEST(Kcp, ReceiveWindowBoundsWhatIsKeptAndAcknowledged) {
  Endpoint b;
  ikcp_wndsize(b.kcp.get(), 128, 128);
  EXPECT_EQ(b.input(segment_bytes(push(128, 1), "z")), KCP_OK);  // beyond the window
  EXPECT_EQ(b.input(segment_bytes(push(127, 1), "y")), KCP_OK);  // its last slot
  EXPECT_EQ(b.input(segment_bytes(push(0, 1), "a")), KCP_OK);
  EXPECT_EQ(b.input(segment_bytes(push(0, 1), "a")), KCP_OK);    // duplicate
  EXPECT_EQ(b.recv(), "a");
  EXPECT_EQ(b.recv(), "<none>");
  ikcp_flush(b.kcp.get());
  std::vector<uint32_t> acked;
  for (const auto& s : b.take_segments()) acked.push_back(s.h.sn);
  EXPECT_EQ(acked, (std::vector<uint32_t>{127, 0, 0}));
}

// A link that drops, duplicates and delays datagrams by a seeded draw.
class LossyLink {
 public:
  LossyLink(uint32_t seed, int drop, int duplicate, int max_delay) : rng_(seed), drop_(drop), dup_(duplicate), delay_(max_delay) {}
  void carry(std::vector<Datagram> ds, uint32_t now) {
    for (auto& d : ds) {
      if (pct() < drop_) continue;
      int copies = pct() < dup_ ? 2 : 1;
      for (int i = 0; i < copies; ++i) queue_.push_back({now + static_cast<uint32_t>(rng_() % (delay_ + 1)), d});
    }
  }
  // Datagrams due by `now`, in their (shuffled) arrival order.
  std::vector<Datagram> arrived(uint32_t now) {
    std::stable_sort(queue_.begin(), queue_.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<Datagram> out;
    while (!queue_.empty() && queue_.front().first <= now) {
      out.push_back(std::move(queue_.front().second));
      queue_.pop_front();
    }
    return out;
  }

 private:
  int pct() { return static_cast<int>(rng_() % 100); }
  std::mt19937 rng_;
  int drop_, dup_, delay_;
  std::deque<std::pair<uint32_t, Datagram>> queue_;
};

TEST(Kcp, PairOverALossyLinkDeliversEveryMessageInOrderAndIntact) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    Endpoint a, b;
    LossyLink ab(seed * 7 + 1, 10, 5, 30), ba(seed * 7 + 2, 10, 5, 30);
    std::vector<std::string> messages;
    size_t total = 0;
    while (total < 1000000) {
      std::string m(rng() % 20000, '\0');
      for (auto& c : m) c = static_cast<char>(rng());
      total += m.size();
      messages.push_back(std::move(m));
    }
    // Small and empty messages too.
    messages.insert(messages.begin() + 10, std::string());
    messages.insert(messages.begin() + 20, std::string("x"));

    size_t next_send = 0, next_check = 0;
    uint32_t now = 0;
    for (; now < 600000 && next_check < messages.size(); now += 5) {
      while (next_send < messages.size() && ikcp_waitsnd(a.kcp.get()) < 512) a.send(messages[next_send++]);
      ikcp_update(a.kcp.get(), now);
      ab.carry(a.take(), now);
      for (const auto& d : ab.arrived(now)) ASSERT_GE(b.input(d), 0);
      while (auto m = b.take_message()) {
        ASSERT_LT(next_check, messages.size());
        ASSERT_EQ(*m, messages[next_check]) << "message " << next_check;
        ++next_check;
      }
      ikcp_update(b.kcp.get(), now);
      ba.carry(b.take(), now);
      for (const auto& d : ba.arrived(now)) ASSERT_GE(a.input(d), 0);
    }
    EXPECT_EQ(next_check, messages.size()) << "at " << now << " ms";
  }
}

// Each message is flushed on its own, so each segment travels in its own datagram.
std::vector<Datagram> send_each(Endpoint& a, int count) {
  std::vector<Datagram> out;
  for (int i = 0; i < count; ++i) {
    a.send(std::string(1, static_cast<char>('a' + i)));
    ikcp_flush(a.kcp.get());
    auto d = a.take();
    EXPECT_EQ(d.size(), 1u);
    out.push_back(d[0]);
  }
  return out;
}

std::vector<uint32_t> pushed(const std::vector<Segment>& segs) {
  std::vector<uint32_t> sns;
  for (const auto& s : segs)
    if (s.h.cmd == IKCP_CMD_PUSH) sns.push_back(s.h.sn);
  return sns;
}

TEST(Kcp, FastResendAfterTwoSkippedAcknowledgements) {
  Endpoint a, b;
  ikcp_update(a.kcp.get(), 0);
  ikcp_update(b.kcp.get(), 0);
  auto d = send_each(a, 3);  // sn 0 is lost
  std::vector<Datagram> acks;
  for (int i : {1, 2}) {
    b.input(d[i]);
    ikcp_flush(b.kcp.get());
    acks.push_back(b.take().at(0));
  }
  ikcp_update(a.kcp.get(), 10);
  a.input(acks[0]);
  ikcp_flush(a.kcp.get());
  EXPECT_EQ(pushed(a.take_segments()), std::vector<uint32_t>{});  // one skip is not enough
  a.input(acks[1]);
  ikcp_flush(a.kcp.get());
  EXPECT_EQ(pushed(a.take_segments()), std::vector<uint32_t>{0});  // long before the 225 ms time-out
  ikcp_flush(a.kcp.get());
  EXPECT_EQ(pushed(a.take_segments()), std::vector<uint32_t>{});   // the count starts again

  // An ack for a segment sent before the resend does not count against it.
  a.input(acks[1]);
  a.input(acks[1]);
  ikcp_flush(a.kcp.get());
  EXPECT_EQ(pushed(a.take_segments()), std::vector<uint32_t>{});
}

// Times at which a never-acknowledged segment goes out, with a flush every 20 ms.
std::vector<uint32_t> transmissions(int nodelay, uint32_t until) {
  Endpoint a(nodelay);
  a.send("x");
  std::vector<uint32_t> times;
  for (uint32_t now = 0; now <= until; ++now) {
    ikcp_update(a.kcp.get(), now);
    if (!pushed(a.take_segments()).empty()) times.push_back(now);
  }
  return times;
}

TEST(Kcp, TimeOutResendsBackOff) {
  // The first time-out is the default 200 ms plus an eighth; then it doubles (grows by half with
  // nodelay), each due time rounded up to the next flush.
  EXPECT_EQ(transmissions(0, 7000), (std::vector<uint32_t>{0, 240, 640, 1440, 3040, 6240}));
  EXPECT_EQ(transmissions(1, 3000), (std::vector<uint32_t>{0, 200, 500, 960, 1640, 2660}));
  // The back-off stops at 60 s.
  auto long_run = transmissions(0, 300000);
  ASSERT_GE(long_run.size(), 4u);
  for (size_t i = 1; i < long_run.size(); ++i) EXPECT_LE(long_run[i] - long_run[i - 1], IKCP_RTO_MAX + 20);
  EXPECT_GE(long_run.back() - long_run[long_run.size() - 2], IKCP_RTO_MAX);
}

TEST(Kcp, TimeOutFollowsMeasuredRoundTrips) {
  Endpoint a, b;
  ikcp_update(a.kcp.get(), 0);
  ikcp_update(b.kcp.get(), 0);
  auto d = send_each(a, 1);
  b.input(d[0]);
  ikcp_flush(b.kcp.get());
  ikcp_update(a.kcp.get(), 100);
  a.input(b.take().at(0));
  EXPECT_EQ(a.kcp->rx_srtt, 100);
  EXPECT_EQ(a.kcp->rx_rto, 300u);  // 100 + 4 * 50

  // The next segment, sent at the next flush (120), times out at 120 + 300 + 300/8.
  a.send("y");
  std::vector<uint32_t> times;
  for (uint32_t now = 100; now <= 500; ++now) {
    ikcp_update(a.kcp.get(), now);
    if (!pushed(a.take_segments()).empty()) times.push_back(now);
  }
  EXPECT_EQ(times, (std::vector<uint32_t>{120, 460}));

  // A second sample of 100 ms narrows the variation: 100 + 4 * 37.
  KcpSegmentHeader ack = push(1, 0);
  ack.cmd = IKCP_CMD_ACK;
  ack.ts = 400;
  ikcp_update(a.kcp.get(), 500);
  a.input(segment_bytes(ack, ""));
  EXPECT_EQ(a.kcp->rx_rto, 248u);
  EXPECT_EQ(ikcp_waitsnd(a.kcp.get()), 0);
}

TEST(Kcp, ZeroWindowIsProbedAndReopened) {
  Endpoint a, b;
  ikcp_wndsize(a.kcp.get(), 256, 1024);
  ikcp_wndsize(b.kcp.get(), 128, 128);
  ikcp_update(a.kcp.get(), 0);
  ikcp_update(b.kcp.get(), 0);
  for (int i = 0; i < 130; ++i) a.send("m");
  ikcp_flush(a.kcp.get());
  for (const auto& d : a.take()) b.input(d);
  ikcp_flush(b.kcp.get());
  auto acks = b.take();
  for (const auto& d : acks) {
    for (const auto& s : segments_of(d)) EXPECT_LE(s.h.sn, 127u);
    a.input(d);
  }
  EXPECT_EQ(segments_of(acks.back()).back().h.wnd, 0);  // the receive queue is full
  EXPECT_EQ(ikcp_waitsnd(a.kcp.get()), 2);               // never in the peer's window
  ikcp_flush(a.kcp.get());

  // The sender asks for the window 7 s after it closed, then after half as long again.
  ikcp_send(a.kcp.get(), "n", 1);
  std::vector<uint32_t> asks;
  for (uint32_t now = 0; now <= 20000; now += 10) {
    ikcp_update(a.kcp.get(), now);
    for (const auto& s : a.take_segments()) {
      EXPECT_NE(s.h.cmd, IKCP_CMD_PUSH) << "at " << now;
      if (s.h.cmd == IKCP_CMD_WASK) asks.push_back(now);
    }
  }
  EXPECT_EQ(asks, (std::vector<uint32_t>{7000, 17500}));

  // A full receiver answers the ask with a closed window.
  KcpSegmentHeader ask = push(0, 0);
  ask.cmd = IKCP_CMD_WASK;
  b.input(segment_bytes(ask, ""));
  ikcp_flush(b.kcp.get());
  auto tell = b.take_segments();
  ASSERT_EQ(tell.size(), 1u);
  EXPECT_EQ(tell[0].h.cmd, IKCP_CMD_WINS);
  EXPECT_EQ(tell[0].h.wnd, 0);

  // Reading one message opens the window, and the receiver says so unasked.
  EXPECT_EQ(b.recv(), "m");
  ikcp_flush(b.kcp.get());
  auto reopened = b.take();
  ASSERT_EQ(reopened.size(), 1u);
  EXPECT_EQ(segments_of(reopened[0])[0].h.cmd, IKCP_CMD_WINS);
  EXPECT_EQ(segments_of(reopened[0])[0].h.wnd, 1);
  a.input(reopened[0]);
  ikcp_flush(a.kcp.get());
  EXPECT_EQ(pushed(a.take_segments()), std::vector<uint32_t>{128});  // one free slot, one segment
  for (uint32_t now = 20000; now <= 40000; now += 10) {
    ikcp_update(a.kcp.get(), now);
    for (const auto& s : a.take_segments()) EXPECT_NE(s.h.cmd, IKCP_CMD_WASK) << "at " << now;
  }
}

}  // namespace
}  // namespace velmor
