// A server the test scripts, on a loopback address and port of its choosing, for the connectors'
// tables: each accepted link with its source address and the frames it received; an optional
// answer function replies to each frame as it arrives.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base_packet.h"
#include "tcp_client.h"

namespace velmor::test {

// Loopback addresses of one test: 127.<a>.<b>.n with a, b unique to the process and the call, so
// fixed server ports can be bound by tests that run at the same time.
inline std::string loopback_block() {
  static std::atomic<int> made{0};
  const int n = made++;
  const int pid = static_cast<int>(::getpid());
  return "127." + std::to_string(100 + pid % 150) + "." + std::to_string((pid / 150 + n * 7) % 250 + 1) + ".";
}

class ScriptServer {
 public:
  struct Link {
    ScriptServer* server = nullptr;
    CTCPClient* client = nullptr;
    std::string source;
    uint16_t sourcePort = 0;
    std::vector<std::pair<uint32_t, std::string>> frames;
    bool closed = false;
  };
  using Answer = std::function<void(Link& link, uint32_t command, const std::string& payload)>;

  ScriptServer(uv_loop_t* loop, const std::string& ip, uint16_t port, Answer answer = nullptr)
      : answer_(std::move(answer)) {
    listener_ = alloc_CTCPListener();
    auto at = alloc_InetAddressByIPPort(ip.c_str(), port);
    ok_ = InitListenerUV(listener_, loop, at.get()) == 1;
    EXPECT_TRUE(ok_) << "cannot listen on " << ip << ":" << port;
    setAcceptCallback(listener_, on_accept, this);
  }
  ~ScriptServer() {
    for (auto& l : links_) free_CTCPClient(l->client);
    free_CTCPListener(listener_);
  }
  ScriptServer(const ScriptServer&) = delete;
  ScriptServer& operator=(const ScriptServer&) = delete;

  std::vector<std::unique_ptr<Link>>& links() { return links_; }
  CTCPListener* listener() { return listener_; }
  size_t frame_count() const {
    size_t n = 0;
    for (const auto& l : links_) n += l->frames.size();
    return n;
  }
  static void send(Link& link, uint32_t command, const std::string& payload) {
    SendBasePacket(link.client, command, static_cast<uint32_t>(payload.size()), payload.data());
  }
  // Sends raw bytes as they are (several frames in one write).
  static void send_raw(Link& link, const std::string& bytes) { link.client->sendRaw(bytes.data(), bytes.size()); }

 private:
  static void on_accept(void* self, CTCPClient* client, uint16_t) {
    auto* s = static_cast<ScriptServer*>(self);
    auto link = std::make_unique<Link>();
    link->server = s;
    link->client = client;
    if (auto peer = getPeerAddress(client)) {
      link->source = peer->ip;
      link->sourcePort = peer->port;
    }
    setPacketHandler(client, on_packet, link.get());
    setDisconnectCB(client, [](void* l, BaseReliableClient*) { static_cast<Link*>(l)->closed = true; }, link.get());
    EnableReliableClientReading(client);
    s->links_.push_back(std::move(link));
  }
  static void on_packet(void* context, BaseReliableClient*, CBasePacket* p) {
    auto* link = static_cast<Link*>(context);
    const char* data = reinterpret_cast<const char*>(GetPktData(p));
    std::string payload = data ? std::string(data, GetPktLength(p)) : std::string();
    link->frames.emplace_back(GetPktCommandID(p), payload);
    if (link->server->answer_) link->server->answer_(*link, GetPktCommandID(p), payload);
  }

  CTCPListener* listener_ = nullptr;
  bool ok_ = false;
  Answer answer_;
  std::vector<std::unique_ptr<Link>> links_;
};

}  // namespace velmor::test
