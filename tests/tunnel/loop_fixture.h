// The fixture of the kit's tests on a real libuv loop, run on the test's thread step by step: loopback
// listeners and clients, plain sockets as peers, frames as bytes, and a recorder of delivered packets.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <utility>
#include <vector>

#include "dravon/unique_fd.h"
#include "base_packet.h"
#include "reliable_client.h"
#include "tcp_client.h"

namespace velmor::test {

using namespace std::chrono_literals;

class Loop : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(uv_loop_init(&loop_), 0); }
  void TearDown() override {
    uv_walk(
        &loop_, [](uv_handle_t* h, void*) { ADD_FAILURE() << "handle left open: " << uv_handle_type_name(h->type); },
        nullptr);
    EXPECT_EQ(uv_loop_close(&loop_), 0);
  }
  // Runs the loop until `done` holds or ten seconds pass (generous for emulated runs under load).
  bool run_until(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      uv_run(&loop_, UV_RUN_NOWAIT);
      std::this_thread::sleep_for(200us);
    }
    return true;
  }
  void settle() {
    for (int i = 0; i < 5; ++i) uv_run(&loop_, UV_RUN_NOWAIT);
  }
  uint16_t port_of(uv_tcp_t* handle) {
    struct sockaddr_storage ss {};
    int len = sizeof ss;
    uv_tcp_getsockname(handle, reinterpret_cast<struct sockaddr*>(&ss), &len);
    return ntohs(reinterpret_cast<struct sockaddr_in*>(&ss)->sin_port);
  }
  // A listener on an ephemeral loopback port whose accepted clients go to `accepted`.
  CTCPListener* listen(std::vector<CTCPClient*>* accepted) {
    CTCPListener* l = alloc_CTCPListener();
    auto any = alloc_InetAddressByIPPort("127.0.0.1", 0);
    EXPECT_EQ(InitListenerUV(l, &loop_, any.get()), 1);
    if (accepted)
      setAcceptCallback(
          l, [](void* ctx, CTCPClient* c, uint16_t) { static_cast<std::vector<CTCPClient*>*>(ctx)->push_back(c); },
          accepted);
    return l;
  }
  // A plain socket connected to a new listener, and the client the listener made of it.
  struct RawPair {
    CTCPListener* listener;
    dravon::UniqueFd peer;
    CTCPClient* server;
  };
  RawPair accept_raw() {
    std::vector<CTCPClient*> accepted;
    CTCPListener* l = listen(&accepted);
    dravon::UniqueFd peer = raw_connect(port_of(l->handle));
    EXPECT_TRUE(run_until([&] { return accepted.size() == 1; }));
    setAcceptCallback(l, nullptr, nullptr);
    return {l, std::move(peer), accepted.empty() ? nullptr : accepted[0]};
  }
  // A kit client connected to a new listener, and the accepted end (not reading yet).
  struct KitPair {
    CTCPListener* listener;
    CTCPClient* client;
    CTCPClient* server;
  };
  KitPair connect_kit() {
    std::vector<CTCPClient*> accepted;
    CTCPListener* l = listen(&accepted);
    CTCPClient* client = createNewTCPClient(&loop_, 0);
    auto to = alloc_InetAddressByIPPort("127.0.0.1", port_of(l->handle));
    ConnectUV(client, to.get());
    EXPECT_TRUE(run_until([&] { return isConnected(client) && accepted.size() == 1; }));
    setAcceptCallback(l, nullptr, nullptr);
    return {l, client, accepted.empty() ? nullptr : accepted[0]};
  }
  dravon::UniqueFd raw_connect(uint16_t port) {
    dravon::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    sin.sin_port = htons(port);
    sin.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<struct sockaddr*>(&sin), sizeof sin), 0);
    return fd;
  }

  uv_loop_t loop_;
};

inline std::string frame_of(uint32_t command, const std::string& payload) {
  auto p = alloc_CBasePacket(command, static_cast<uint32_t>(payload.size()), payload.data());
  return std::string(reinterpret_cast<const char*>(getPktRawPacketPtr(p.get())), getPktRawPacketLength(p.get()));
}

struct Received {
  std::vector<std::pair<uint32_t, std::string>> frames;
  int disconnects = 0;
  static void packet(void* self, BaseReliableClient*, CBasePacket* p) {
    static_cast<Received*>(self)->frames.emplace_back(
        GetPktCommandID(p), std::string(reinterpret_cast<const char*>(GetPktData(p)), GetPktLength(p)));
  }
  static void disconnect(void* self, BaseReliableClient*) { ++static_cast<Received*>(self)->disconnects; }
  void attach(BaseReliableClient* c) {
    setPacketHandler(c, packet, this);
    setDisconnectCB(c, disconnect, this);
  }
};

}  // namespace velmor::test
