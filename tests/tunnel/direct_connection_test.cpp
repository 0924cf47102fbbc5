// The direct TCP connector on a real loop over loopback addresses, against a scripted
// direct-connection server in the test: the 203 repetition on a manual clock, registration, the
// address answers and their token rules, the first connection up, and incoming connections that
// count only from addresses the peer listed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

#include "direct_connection.h"
#include "dravon/clock.h"
#include "kit_util.h"
#include "loop_fixture.h"
#include "peer_run.h"
#include "write_log.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using test::Received;

// What the connector hands over.
struct Offers {
  std::vector<ReliableClientPtr> clients;
  std::vector<size_t> pendingAtHandOver;  // outgoing attempts left when a client was handed over
  CDirectConnection* connector = nullptr;
  static int take(void* self, ReliableClientPtr client, uint32_t type) {
    auto* o = static_cast<Offers*>(self);
    EXPECT_EQ(type, 1u);
    size_t pending = 0;
    if (o->connector)
      for (const auto& attempts : o->connector->outgoing) pending += attempts.size();
    o->pendingAtHandOver.push_back(pending);
    o->clients.push_back(std::move(client));
    return 1;
  }
};

// Ports the connector draws, in order; then random ones again.
std::vector<uint16_t> scripted_ports;
uint16_t scripted_draw() {
  if (scripted_ports.empty()) return GetRandomPort(8192, 65535);
  uint16_t port = scripted_ports.front();
  scripted_ports.erase(scripted_ports.begin());
  return port;
}

struct ConnectorDeleter {
  void operator()(CDirectConnection* c) const { free_CDirectConnection(c); }
};
using Connector = std::unique_ptr<CDirectConnection, ConnectorDeleter>;

class Direct : public test::Loop {
 protected:
  void SetUp() override {
    Loop::SetUp();
    level_ = s_nP2PLogLevel.load();
  }
  void TearDown() override {
    s_nP2PLogLevel = level_;
    SetDirectAddressLimit(16);
    SetDirectPortDraw(nullptr);
    for (auto* c : accepted_) free_CTCPClient(c);
    for (auto* l : listeners_) free_CTCPListener(l);
    settle();
    dravon::Clock::install(nullptr);
    Loop::TearDown();
  }
  // A listener at ip:0 whose connections are kept in `accepted_` with their source addresses.
  uint16_t listen_at(const char* ip) {
    CTCPListener* l = alloc_CTCPListener();
    auto at = alloc_InetAddressByIPPort(ip, 0);
    EXPECT_EQ(InitListenerUV(l, &loop_, at.get()), 1);
    setAcceptCallback(l, [](void* self, CTCPClient* c, uint16_t) {
      auto* t = static_cast<Direct*>(self);
      t->accepted_.push_back(c);
      auto peer = getPeerAddress(c);
      t->sources_.push_back(peer ? printIPAddress(peer.get()) : "");
    }, this);
    listeners_.push_back(l);
    return port_of(l->handle);
  }
  // The scripted direct-connection server: a listener on 127.0.0.1 and what its link receives.
  std::unique_ptr<InetAddress> start_server() {
    server_port_ = listen_at("127.0.0.1");
    return alloc_InetAddressByIPPort("127.0.0.1", server_port_);
  }
  CTCPClient* server_link() {
    EXPECT_TRUE(run_until([&] { return !accepted_.empty(); }));
    if (accepted_.empty()) return nullptr;
    if (!link_) {
      link_ = accepted_[0];
      got_.attach(link_);
      EnableReliableClientReading(link_);
    }
    return link_;
  }
  void reply(uint32_t command, const std::string& text) {
    SendBasePacket(server_link(), command, static_cast<uint32_t>(text.size() + 1), text.c_str());
  }
  void spin(int passes = 20) {
    for (int i = 0; i < passes; ++i) {
      uv_run(&loop_, UV_RUN_NOWAIT);
      std::this_thread::sleep_for(1ms);
    }
  }
  // A plain socket from `from` to 127.0.0.1:port.
  dravon::UniqueFd connect_from(const char* from, uint16_t port) {
    dravon::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
    struct sockaddr_in sin {};
    sin.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &sin.sin_addr);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<struct sockaddr*>(&sin), sizeof sin), 0);
    sin.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &sin.sin_addr);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<struct sockaddr*>(&sin), sizeof sin), 0);
    return fd;
  }
  // Whether the connector closed the plain socket's connection.
  bool closed(const dravon::UniqueFd& fd) {
    return run_until([&] {
      char b;
      return ::recv(fd.get(), &b, 1, MSG_DONTWAIT) == 0;
    });
  }

  std::vector<CTCPListener*> listeners_;
  std::vector<CTCPClient*> accepted_;
  std::vector<std::string> sources_;
  CTCPClient* link_ = nullptr;
  uint16_t server_port_ = 0;
  Received got_;
  int level_ = 0;
};

TEST_F(Direct, ConnectingRoleRepeats203UntilTheFirstAnswer) {
  dravon::ManualClock clock;
  dravon::Clock::install(&clock);
  auto server = start_server();
  Offers offers;
  Connector c(alloc_CDirectConnection(&loop_, nullptr, std::vector<std::string>{"127.0.0.1"}));
  ASSERT_EQ(c->listeners.size(), 1u);
  const std::string listed = "127.0.0.1:" + std::to_string(c->listeners[0]->port);
  EXPECT_EQ(GetListenedAddressList(c.get()), listed);
  EXPECT_GE(c->listeners[0]->port, 8192);
  DTCPXConnect(c.get(), "me", "peer", server.get(), &offers, Offers::take);
  server_link();
  ASSERT_TRUE(run_until([&] { return got_.frames.size() == 1; }));
  EXPECT_EQ(got_.frames[0].first, CMD_CONN_DIR_CONN);
  EXPECT_EQ(got_.frames[0].second, "me;peer;" + listed + std::string(1, '\0'));

  struct Step {
    uint32_t reply;  // 0: none
    std::chrono::milliseconds advance;
    size_t requests;
  } steps[] = {{0, 199ms, 1}, {0, 1ms, 2}, {CMD_CONN_DIR_CONN_FAIL_RSP, 200ms, 3}, {0, 200ms, 4},
               {CMD_CONN_DIR_CONN_RSP, 200ms, 4}, {0, 2000ms, 4}};
  for (const auto& s : steps) {
    if (s.reply) {
      reply(s.reply, "peer;127.0.0.1:9");
      spin();
    }
    clock.advance(s.advance);
    run_until([&] { return got_.frames.size() >= s.requests; });
    spin(5);
    EXPECT_EQ(got_.frames.size(), s.requests) << "after " << s.advance.count() << " ms, reply " << s.reply;
  }
  EXPECT_TRUE(offers.clients.empty());
}

TEST_F(Direct, ListeningRoleRegistersOnceAndConnectingNeedsAListener) {
  dravon::ManualClock clock;
  dravon::Clock::install(&clock);
  auto server = start_server();
  Offers offers;
  // Three characters alone are sent as four bytes.
  Connector bare(alloc_CDirectConnection(&loop_, nullptr, std::vector<std::string>{}));
  DTCPXListen(bare.get(), "abc", server.get(), &offers, Offers::take);
  server_link();
  ASSERT_TRUE(run_until([&] { return got_.frames.size() == 1; }));
  EXPECT_EQ(got_.frames[0].first, CMD_CONN_REG_ADDR);
  EXPECT_EQ(got_.frames[0].second, std::string("abc\0", 4));
  clock.advance(5s);
  spin();
  EXPECT_EQ(got_.frames.size(), 1u);

  // Without a listener the connecting role never contacts the server.
  Connector idle(alloc_CDirectConnection(&loop_, nullptr, std::vector<std::string>{}));
  DTCPXConnect(idle.get(), "me", "peer", server.get(), &offers, Offers::take);
  spin();
  EXPECT_EQ(accepted_.size(), 1u);
  EXPECT_EQ(idle->server, nullptr);

  // With two addresses: both listed, on one port.
  Connector two(alloc_CDirectConnection(&loop_, nullptr, std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  ASSERT_EQ(two->listeners.size(), 2u);
  EXPECT_EQ(two->listeners[0]->port, two->listeners[1]->port);
  const std::string port = std::to_string(two->listeners[0]->port);
  DTCPXListen(two.get(), "abc", server.get(), &offers, Offers::take);
  ASSERT_TRUE(run_until([&] { return accepted_.size() == 2; }));
  Received second;
  second.attach(accepted_[1]);
  EnableReliableClientReading(accepted_[1]);
  ASSERT_TRUE(run_until([&] { return second.frames.size() == 1; }));
  EXPECT_EQ(second.frames[0].second, "abc;127.0.0.1:" + port + ";127.0.0.2:" + port + std::string(1, '\0'));
}

TEST_F(Direct, ServerAnswersAreLogged) {
  auto server = start_server();
  Offers offers;
  Connector c(alloc_CDirectConnection(&loop_, nullptr, std::vector<std::string>{}));
  DTCPXListen(c.get(), "abc", server.get(), &offers, Offers::take);
  server_link();
  ASSERT_TRUE(run_until([&] { return got_.frames.size() == 1; }));
  s_nP2PLogLevel = 6;
  struct Case {
    uint32_t command;
    std::string payload;
    std::string log;
  } cases[] = {
      {201, "", "[info1][DealWithRecvRegAddrRsp][<--] recv CMD_CONN_REG_ADDR_RSP ok rsp packet cmdID = 201\n"},
      {202, "", "[error][DealWithRecvRegAddrRsp][<--] recv CMD_CONN_REG_ADDR_RSP fail rsp packet cmdID = 202\n"},
      {206, "", "[error][DealWithRecvDirConnRsp][<--] recv a CMD_CONN_DIR_CONN_FAIL_RSP cmdid = 206\n"},
      {207, "", "[warn][DealWithRecvDirConnRsp][<--] recv unknown packet cmdid = 207\n"},
      {204, "peer;abc",
       "[info1][DealWithRecvRegAddrRsp][<--] recv CMD_CONN_DIR_CONN_FORWARD ok cmdID = 204\n"
       "[warn][HandleDirConnPacket] peerid=peer but no listened ip list on peer.\n"},
      {205, "peer",
       "[info1][DealWithRecvDirConnRsp][<--] recv CMD_CONN_DIR_CONN_RSP ok cmdid = 205\n"
       "[warn][HandleDirConnPacket] peerid=peer but no listened ip list on peer.\n"},
  };
  for (const auto& k : cases) {
    testing::internal::CaptureStdout();
    reply(k.command, k.payload);
    spin();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), k.log) << k.command;
  }
  // The short answers started nothing and listed nothing.
  EXPECT_TRUE(c->outgoing.empty());
  EXPECT_FALSE(c->peerListed);
}

TEST_F(Direct, AnAnswerConnectsFromEveryLocalAddressAndTheFirstUpWins) {
  const uint16_t target = listen_at("127.0.0.3");
  Offers offers;
  Connector c(alloc_CDirectConnection(&loop_, nullptr, std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  offers.connector = c.get();
  c->callback = Offers::take;
  c->user = &offers;
  HandleDirConnPacket(c.get(), CMD_CONN_DIR_CONN_RSP, "peer;127.0.0.3:" + std::to_string(target));
  ASSERT_EQ(c->outgoing.size(), 1u);
  EXPECT_EQ(c->outgoing[0].size(), 2u);
  ASSERT_TRUE(run_until([&] { return offers.clients.size() == 1 && accepted_.size() == 2; }));
  spin();
  // One connect from each local address, each from its own port; the winner alone is handed over,
  // the other destroyed before that, the listeners left open.
  std::set<std::string> ips, ports;
  for (const auto& s : sources_) {
    ips.insert(s.substr(0, s.find(':')));
    ports.insert(s.substr(s.find(':')));
  }
  EXPECT_EQ(ips, (std::set<std::string>{"127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(ports.size(), 2u);
  EXPECT_EQ(offers.clients.size(), 1u);
  EXPECT_EQ(offers.pendingAtHandOver, std::vector<size_t>{0});
  EXPECT_TRUE(c->outgoing.empty());
  EXPECT_EQ(c->listeners.size(), 2u);
  auto peer = getPeerAddress(offers.clients[0].get());
  ASSERT_NE(peer, nullptr);
  EXPECT_EQ(peer->port, target);
  // Both of the target's connections: one is the winner, the other is closed.
  Received a, b;
  a.attach(accepted_[0]);
  b.attach(accepted_[1]);
  EnableReliableClientReading(accepted_[0]);
  EnableReliableClientReading(accepted_[1]);
  ASSERT_TRUE(run_until([&] { return a.disconnects + b.disconnects == 1; }));
}

// A drawn port that another socket holds is no reason to lose a listener or an attempt.
TEST_F(Direct, TakenPortsAreDrawnAgain) {
  const uint16_t taken = listen_at("127.0.0.1");
  const uint16_t spare = test::free_port(SOCK_STREAM);
  SetDirectPortDraw(scripted_draw);
  scripted_ports = {taken, spare};
  Offers offers;
  Connector c(alloc_CDirectConnection(&loop_, nullptr, std::vector<std::string>{"127.0.0.1"}));
  ASSERT_EQ(c->listeners.size(), 1u);
  EXPECT_EQ(c->listeners[0]->port, spare);
  EXPECT_EQ(GetListenedAddressList(c.get()), "127.0.0.1:" + std::to_string(spare));
  dravon::UniqueFd in = connect_from("127.0.0.1", spare);

  // The outgoing connect whose drawn port is taken binds to a port of the kernel's choosing.
  const uint16_t target = listen_at("127.0.0.3");
  scripted_ports = {taken};
  c->callback = Offers::take;
  c->user = &offers;
  HandleDirConnPacket(c.get(), CMD_CONN_DIR_CONN_RSP, "peer;127.0.0.3:" + std::to_string(target));
  ASSERT_TRUE(run_until([&] { return offers.clients.size() == 1; }));
  EXPECT_EQ(getPeerAddress(offers.clients[0].get())->port, target);
  ASSERT_EQ(sources_.size(), 1u);
  EXPECT_EQ(sources_[0].rfind("127.0.0.1:", 0), 0u);
  EXPECT_NE(sources_[0], "127.0.0.1:" + std::to_string(taken));
}

TEST_F(Direct, AddressTokensAreCheckedAndLimited) {
  s_nP2PLogLevel = 1;
  const uint16_t first = listen_at("127.0.0.3"), second = listen_at("127.0.0.3");
  Offers offers;
  Connector c(alloc_CDirectConnection(&loop_, nullptr, std::vector<std::string>{"127.0.0.1"}));
  c->callback = Offers::take;
  c->user = &offers;
  const std::string good = "127.0.0.3:" + std::to_string(first);
  const char* bad[] = {"127.0.0.3", "127.0.0.3:1:2", "localhost:80", "127.0.0.3:0", "127.0.0.3:65536",
                       "127.0.0.3:+80", "127.0.0.3:", "", "127.0.0.256:80", "1.2.3:80"};
  std::string payload = "peer;me";
  std::string log;
  for (const char* b : bad) {
    payload += std::string(";") + b;
    log += std::string("[warn][HandleDirConnPacket] address \"") + b + "\" skipped\n";
  }
  payload += ";" + good;
  testing::internal::CaptureStdout();
  HandleDirConnPacket(c.get(), CMD_CONN_DIR_CONN_FORWARD, payload);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[warn][HandleDirConnPacket] peerid=peer myid=me get listened ip list on peer.\n" + log);
  EXPECT_EQ(c->outgoing.size(), 1u);
  EXPECT_EQ(c->peerIPs, std::set<std::string>{"127.0.0.3"});
  ASSERT_TRUE(run_until([&] { return offers.clients.size() == 1; }));
  EXPECT_EQ(getPeerAddress(offers.clients[0].get())->port, first);

  // Past the limit, addresses are skipped.
  SetDirectAddressLimit(1);
  Connector limited(alloc_CDirectConnection(&loop_, nullptr, std::vector<std::string>{"127.0.0.1"}));
  limited->callback = Offers::take;
  limited->user = &offers;
  testing::internal::CaptureStdout();
  HandleDirConnPacket(limited.get(), CMD_CONN_DIR_CONN_RSP,
                      "peer;127.0.0.3:" + std::to_string(second) + ";" + good + ";" + good);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[warn][HandleDirConnPacket] peerid=peer myid= get listened ip list on peer.\n"
            "[warn][HandleDirConnPacket] 2 addresses beyond the first 1 skipped\n");
  ASSERT_TRUE(run_until([&] { return offers.clients.size() == 2; }));
  EXPECT_EQ(getPeerAddress(offers.clients[1].get())->port, second);
  spin();
  EXPECT_EQ(accepted_.size(), 2u);
}

TEST_F(Direct, IncomingConnectionsCountOnlyFromAddressesThePeerListed) {
  auto server = start_server();
  Offers offers;
  Connector c(alloc_CDirectConnection(&loop_, nullptr, std::vector<std::string>{"127.0.0.1"}));
  const uint16_t port = c->listeners[0]->port;
  DTCPXListen(c.get(), "me", server.get(), &offers, Offers::take);
  server_link();
  ASSERT_TRUE(run_until([&] { return got_.frames.size() == 1; }));

  // Before the peer's list: both are held, neither is offered.
  dravon::UniqueFd stranger = connect_from("127.0.0.2", port);
  dravon::UniqueFd early = connect_from("127.0.0.1", port);
  ASSERT_TRUE(run_until([&] { return c->held.size() == 2; }));
  EXPECT_TRUE(offers.clients.empty());

  // The list names 127.0.0.1: the held one from there is offered, the stranger closed.
  reply(CMD_CONN_DIR_CONN_FORWARD, "peer;me;127.0.0.1:9");
  ASSERT_TRUE(run_until([&] { return offers.clients.size() == 1; }));
  EXPECT_TRUE(closed(stranger));
  EXPECT_TRUE(c->held.empty());
  EXPECT_EQ(getPeerAddress(offers.clients[0].get())->port, [&] {
    struct sockaddr_in sin {};
    socklen_t len = sizeof sin;
    ::getsockname(early.get(), reinterpret_cast<struct sockaddr*>(&sin), &len);
    return ntohs(sin.sin_port);
  }());

  // After the list: a stranger is closed at once, a listed address offered.
  dravon::UniqueFd late_stranger = connect_from("127.0.0.2", port);
  EXPECT_TRUE(closed(late_stranger));
  dravon::UniqueFd late = connect_from("127.0.0.1", port);
  ASSERT_TRUE(run_until([&] { return offers.clients.size() == 2; }));
  spin();
  EXPECT_EQ(offers.clients.size(), 2u);

  // Only so many wait for a list; more are closed.
  Connector waiting(alloc_CDirectConnection(&loop_, nullptr, std::vector<std::string>{"127.0.0.1"}));
  std::vector<dravon::UniqueFd> many;
  for (size_t i = 0; i < kMaxHeldIncoming; ++i) many.push_back(connect_from("127.0.0.1", waiting->listeners[0]->port));
  ASSERT_TRUE(run_until([&] { return waiting->held.size() == kMaxHeldIncoming; }));
  dravon::UniqueFd one_more = connect_from("127.0.0.1", waiting->listeners[0]->port);
  EXPECT_TRUE(closed(one_more));
  EXPECT_EQ(waiting->held.size(), kMaxHeldIncoming);
}

}  // namespace
}  // namespace velmor
