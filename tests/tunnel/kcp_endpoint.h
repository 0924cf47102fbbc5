// A KCP end for tests: our control object with the KCP client's settings, whose datagrams are kept
// for the test to carry, drop or inspect; and the segments of a datagram read back.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kcp/ikcp.h"

namespace velmor::test {

constexpr uint32_t kConv = 0x11223344;

using Datagram = std::vector<uint8_t>;

struct Segment {
  KcpSegmentHeader h;
  std::string data;
};

// The segments of a datagram, up to the first that is not whole.
inline std::vector<Segment> segments_of(const Datagram& d) {
  std::vector<Segment> out;
  size_t at = 0;
  KcpSegmentHeader h;
  while (decode_segment_header(d.data() + at, d.size() - at, &h) && h.len <= d.size() - at - IKCP_OVERHEAD) {
    at += IKCP_OVERHEAD;
    out.push_back({h, std::string(reinterpret_cast<const char*>(d.data() + at), h.len)});
    at += h.len;
  }
  return out;
}

inline Datagram segment_bytes(const KcpSegmentHeader& h, const std::string& data) {
  Datagram d(IKCP_OVERHEAD);
  encode_segment_header(d.data(), h);
  d.insert(d.end(), data.begin(), data.end());
  return d;
}

inline KcpSegmentHeader push(uint32_t sn, uint32_t len, uint8_t frg = 0, uint32_t conv = kConv) {
  KcpSegmentHeader h;
  h.conv = conv;
  h.cmd = IKCP_CMD_PUSH;
  h.frg = frg;
  h.wnd = 128;
  h.sn = sn;
  h.len = len;
  return h;
}

// One control object with the client's settings; its datagrams are kept in `sent`.
struct Endpoint {
  explicit Endpoint(int nodelay = 0) : kcp(ikcp_create(kConv, this)) {
    ikcp_setoutput(kcp.get(), [](const char* b, int n, ikcpcb*, void* self) {
      static_cast<Endpoint*>(self)->sent.emplace_back(b, b + n);
      return 0;
    });
    ikcp_nodelay(kcp.get(), nodelay, 20, 2, 1);
    ikcp_wndsize(kcp.get(), 128, 1024);
  }
  std::vector<Datagram> take() { return std::exchange(sent, {}); }
  std::vector<Segment> take_segments() {
    std::vector<Segment> all;
    for (const auto& d : take())
      for (auto& s : segments_of(d)) all.push_back(std::move(s));
    return all;
  }
  int send(const std::string& m) { return ikcp_send(kcp.get(), m.data(), m.size()); }
  int input(const Datagram& d) { return ikcp_input(kcp.get(), d.data(), d.size()); }
  // The next whole message, if there is one.
  std::optional<std::string> take_message() {
    int size = ikcp_peeksize(kcp.get());
    if (size < 0) return std::nullopt;
    std::string m(static_cast<size_t>(size), '\0');
    if (ikcp_recv(kcp.get(), m.data(), m.size()) != size) return std::nullopt;
    return m;
  }
  std::string recv() { return take_message().value_or("<none>"); }

  std::unique_ptr<ikcpcb> kcp;
  std::vector<Datagram> sent;
};

}  // namespace velmor::test
