// The fixture of the UDP hole-punching tests: a real loop whose kit timers follow a manual clock,
// the detection servers and the shunt server scripted by the test on loopback addresses of its own
// (udp_script.h), and connectors bound to further addresses of that network.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "dravon/clock.h"
#include "lwtcp_client.h"
#include "p2p_param.h"
#include "stun_udp.h"
#include "udp_script.h"
#include "uv_helpers.h"

namespace velmor::test {

using namespace std::chrono_literals;

// The streams the connectors hand over, with the reduced-TCP state each had at that moment.
struct Handed {
  std::vector<std::pair<ReliableClientPtr, uint32_t>> clients;
  std::vector<int> lwtcpStates;  // -1: not a reduced-TCP stream
  static int take(void* self, ReliableClientPtr client, uint32_t type) {
    auto* h = static_cast<Handed*>(self);
    auto* lw = dynamic_cast<LWTCPClient*>(client.get());
    h->lwtcpStates.push_back(lw ? lw->pcb->state : -1);
    h->clients.emplace_back(std::move(client), type);
    return 1;
  }
};

class UdpPunch : public testing::Test {
 protected:
  // Hosts of the test network: 3 shunt server, 4 server 1, 5 server 2; connectors from 11 on.
  void SetUp() override {
    dravon::Clock::install(&clock_);
    ASSERT_EQ(uv_loop_init(&loop_), 0);
    ASSERT_TRUE(pick_net(net_, [&] {
      return shunt_.bind(net_.at(3), kUDPShuntServerPort) && server1_.bind(net_.at(4), kUDPDetectServerPort) &&
             probe1A_.bind(net_.at(4), kUDPDetectProbePortA) && probe1B_.bind(net_.at(4), kUDPDetectProbePortB) &&
             probe2A_.bind(net_.at(5), kUDPDetectProbePortA) && probe2B_.bind(net_.at(5), kUDPDetectProbePortB);
    }));
  }
  void TearDown() override {
    handed_.clients.clear();
    connectors_.clear();
    settle();
    uv_walk(&loop_, [](uv_handle_t* h, void*) { ADD_FAILURE() << "handle left open: " << uv_handle_type_name(h->type); },
            nullptr);
    EXPECT_EQ(uv_loop_close(&loop_), 0);
    dravon::Clock::install(nullptr);
  }
  void settle() {
    for (int i = 0; i < 10; ++i) {
      uv_run(&loop_, UV_RUN_NOWAIT);
      std::this_thread::sleep_for(300us);
    }
  }
  void advance(std::chrono::milliseconds d) {
    clock_.advance(d);
    settle();
  }
  bool run_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 3s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      uv_run(&loop_, UV_RUN_NOWAIT);
      std::this_thread::sleep_for(200us);
    }
    return true;
  }
  // A connector on hosts `hosts` of the network; `peer` empty: the listening role.
  CSTUNUDP* start(const std::vector<int>& hosts, uint32_t protocol, const std::string& ownId,
                  const std::string& peer = "") {
    std::vector<std::string> locals;
    for (int h : hosts) locals.push_back(net_.at(h));
    connectors_.emplace_back(alloc_CSTUNUDP(&loop_, protocol, locals));
    CSTUNUDP* c = connectors_.back().get();
    if (peer.empty())
      SUDPXListen(c, net_.at(4), net_.at(5), net_.at(3), ownId, &handed_, Handed::take);
    else
      SUDPXConnect(c, net_.at(4), net_.at(5), net_.at(3), ownId, peer, &handed_, Handed::take);
    settle();
    return c;
  }
  // Server 1's answer to a request it heard: the record back with the public address, behind
  // flag and type the test gives.
  void answer(const Heard& h, const std::string& publicIP, int32_t publicPort, int32_t behind, int32_t type,
              const std::function<void(UDPDetectRecord&)>& edit = nullptr) {
    UDPDetectRecord r = detect_record(h.bytes);
    std::memset(r.data() + udpdetect::kPublicIP, 0, udpdetect::kPublicIPWidth);
    std::memcpy(r.data() + udpdetect::kPublicIP, publicIP.data(), publicIP.size());
    SetUDPDetectField(r, udpdetect::kPublicPort, publicPort);
    SetUDPDetectField(r, udpdetect::kBehind, behind);
    SetUDPDetectField(r, udpdetect::kNATType, type);
    if (edit) edit(r);
    server1_.send_to(h.ip, h.port, bytes_of(r));
  }
  // Every connector socket's requests answered once: not behind, public = local, type 0.
  void answer_all_open() {
    for (const auto& h : server1_.take()) answer(h, h.ip, h.port, 0, 0);
    settle();
  }

  dravon::ManualClock clock_;
  uv_loop_t loop_;
  LoopbackNet net_;
  ScriptSocket shunt_, server1_, probe1A_, probe1B_, probe2A_, probe2B_;
  std::vector<std::unique_ptr<CSTUNUDP, STUNUDPDeleter>> connectors_;
  Handed handed_;
};

}  // namespace velmor::test
