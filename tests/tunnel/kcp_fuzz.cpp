// Fuzz target: datagrams of any bytes reach two KCP objects in the middle of a conversation (a
// seeded exchange over a link that lost some datagrams comes first), with time moving between them
// and every whole message taken out. Each record of the input: one byte (bit 0: to the sender
// instead of the receiver; the rest: milliseconds to move on), a 16-bit little-endian length, the
// datagram. What either object sends is carried to the other, so both keep acting on the fuzzed
// state. The windows, the order of the queues and what peeksize promises are checked throughout.
#include <cstdint>
#include <cstdlib>
#include <random>

#include "kcp_endpoint.h"

namespace {

using namespace velmor;
using velmor::test::Datagram;
using velmor::test::Endpoint;

int32_t diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }

void check(bool ok) {
  if (!ok) std::abort();
}

void check_state(const ikcpcb* k) {
  check(k->rcv_queue.size() <= k->rcv_wnd && k->rcv_buf.size() <= k->rcv_wnd);
  check(k->snd_buf.size() <= k->snd_wnd);
  for (size_t i = 0; i < k->snd_buf.size(); ++i) {
    const uint32_t sn = k->snd_buf[i].h.sn;
    check(diff(sn, k->snd_una) >= 0 && diff(sn, k->snd_nxt) < 0);
    check(i == 0 || diff(sn, k->snd_buf[i - 1].h.sn) > 0);
  }
  for (size_t i = 0; i < k->rcv_buf.size(); ++i) {
    const uint32_t sn = k->rcv_buf[i].h.sn;
    check(diff(sn, k->rcv_nxt) >= 0 && diff(sn, k->rcv_nxt + k->rcv_wnd) < 0);
    check(i == 0 || diff(sn, k->rcv_buf[i - 1].h.sn) > 0);
  }
}

void drain(Endpoint& e) {
  for (int size; (size = ikcp_peeksize(e.kcp.get())) >= 0;) {
    std::vector<uint8_t> m(static_cast<size_t>(size) + 1);
    if (size > 0) check(ikcp_recv(e.kcp.get(), m.data(), static_cast<size_t>(size) - 1) == KCP_SHORT_BUFFER);
    check(ikcp_recv(e.kcp.get(), m.data(), m.size()) == size);
  }
  check(ikcp_recv(e.kcp.get(), nullptr, 0) == KCP_NOTHING);
}

void carry(Endpoint& from, Endpoint& to) {
  for (const auto& d : from.take()) check(to.input(d) >= KCP_OK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Endpoint sender, receiver;
  std::mt19937 rng(42);
  uint32_t now = 0;
  for (int i = 0; i < 12; ++i) sender.send(std::string(rng() % 3000, static_cast<char>('a' + i)));
  for (int round = 0; round < 4; ++round, now += 20) {
    ikcp_update(sender.kcp.get(), now);
    for (const auto& d : sender.take())
      if (rng() % 4 != 0) receiver.input(d);
    ikcp_update(receiver.kcp.get(), now);
    if (round % 2) carry(receiver, sender);
  }
  drain(receiver);

  while (size >= 3) {
    const bool to_sender = data[0] & 1;
    now += data[0] >> 1;
    size_t length = static_cast<size_t>(data[1] | data[2] << 8);
    data += 3;
    size -= 3;
    if (length > size) length = size;
    Endpoint& target = to_sender ? sender : receiver;
    const int rc = ikcp_input(target.kcp.get(), data, length);
    check(rc == KCP_OK || rc == KCP_NOTHING || rc == KCP_BAD_SEGMENT);
    data += length;
    size -= length;
    ikcp_update(sender.kcp.get(), now);
    ikcp_update(receiver.kcp.get(), now);
    carry(sender, receiver);
    carry(receiver, sender);
    drain(receiver);
    drain(sender);
    check_state(sender.kcp.get());
    check_state(receiver.kcp.get());
  }
  return 0;
}
