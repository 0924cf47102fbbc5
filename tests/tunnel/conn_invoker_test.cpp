// The kit API against a scripted HTTPS rendezvous server (a test CA made with openssl) and
// velmor-cloud-stub as the control server, host and client in this process on 127.0.0.1: result
// codes and texts, the rendezvous answers, TLS trust, the configuration files, the registry
// through failed and repeated starts, and port mappings and look-ups on a real tunnel.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cloud_stub.h"
#include "conn_invoker.h"
#include "dravon/unique_fd.h"
#include "https_script.h"
#include "instance_param.h"
#include "instance_registry.h"
#include "kit_util.h"
#include "p2p_proxy.h"
#include "process.h"
#include "rendezvous.h"
#include "temp_dir.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using dravon::test::eventually;
using dravon::test::TempDir;
using test::CloudStub;
using test::HttpsReply;
using test::HttpsRequest;
using test::ScriptedHttps;

constexpr const char* kSid = "GW-SID-0001";

HttpsReply answer(const std::string& body, int status = 200) { return HttpsReply{status, body}; }
HttpsReply accepted() { return answer(R"({"woxip":"127.0.0.1","relayip":"127.0.0.1","errno":"0"})"); }

int count_lines(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t p = 0; (p = text.find(needle, p)) != std::string::npos; p += needle.size()) ++n;
  return n;
}

std::string slurp(const std::string& path) { return test::read_text(path); }

// `text` has the shape of `pattern`: 'A' stands for a capital letter, '9' for a digit, any other
// character for itself.
bool shaped(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i], p = pattern[i];
    if (p == 'A' ? !(c >= 'A' && c <= 'Z') : p == '9' ? !(c >= '0' && c <= '9') : c != p) return false;
  }
  return true;
}
const std::string kTokenShape = "AAAAAAAA-AAAA-AAAA-AAAA-AAAAAAAAAAAA";

// What the host's callbacks saw.
struct HostEvents {
  std::mutex mutex;
  std::vector<TunnelInfo> tunnels;
  std::vector<std::string> notes;
  static void on_connect(void* self, const TunnelInfo* info) {
    auto* e = static_cast<HostEvents*>(self);
    std::lock_guard<std::mutex> lock(e->mutex);
    e->tunnels.push_back(*info);
  }
  static void on_notify(void* self, const char* text) {
    auto* e = static_cast<HostEvents*>(self);
    std::lock_guard<std::mutex> lock(e->mutex);
    e->notes.push_back(text);
  }
  size_t tunnel_count() {
    std::lock_guard<std::mutex> lock(mutex);
    return tunnels.size();
  }
};

std::atomic<int> client_downs{0};
void on_client_down(void*, const TunnelInfo*) { ++client_downs; }

bool is_zero(const TunnelInfo& t) {
  return t.m_nP2PType == 0 && t.m_strP2PClientID[0] == 0 && t.m_strP2PServerID[0] == 0 && t.m_strPeerAddress[0] == 0;
}

class Invoker : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TempDir("rdz-ca");
    test::make_test_ca(ca_->path(), {"localhost", "other.test"});
  }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  void SetUp() override {
    ResetInstanceConfig();
    ResetProxySettings();
    ConnInvoker_setConfigPath((dir_.path() + "/").c_str());
    settings_.caFile = *ca_ / "ca.pem";
    settings_.localIPs = std::vector<std::string>{"127.0.0.1"};
    ConnInvoker_SetSettings(settings_);
  }
  void TearDown() override {
    ConnInvoker_StopConnHost(kSid);
    ConnInvoker_SetSettings(ConnInvokerSettings{});
    ConnInvoker_setConfigPath("./");
    ResetInstanceConfig();
    ResetProxySettings();
  }
  // The rendezvous server, presenting the certificate of `name`.
  void serve_rendezvous(ScriptedHttps::Handler handler, const std::string& name = "localhost") {
    rdz_ = std::make_unique<ScriptedHttps>(*ca_ / (name + ".pem"), *ca_ / (name + ".key"), std::move(handler));
    settings_.rendezvousPort = rdz_->port();
    ConnInvoker_SetSettings(settings_);
  }
  void use_control(const CloudStub& stub) {
    settings_.controlPort = stub.port();
    ConnInvoker_SetSettings(settings_);
  }
  P2PResultValue start_host(HostEvents* events = nullptr, int32_t timeout = 3000) {
    return ConnInvoker_StartConnHost(kSid, "localhost", timeout, HostEvents::on_connect, HostEvents::on_notify,
                                     events ? events : &spare_);
  }
  RendezvousServer server() const {
    RendezvousServer s;
    s.name = "localhost";
    s.address = "127.0.0.1";
    s.port = rdz_->port();
    s.caFile = settings_.caFile;
    return s;
  }

  static TempDir* ca_;
  TempDir dir_{"invoker"};
  ConnInvokerSettings settings_;
  std::unique_ptr<ScriptedHttps> rdz_;
  HostEvents spare_;
};
TempDir* Invoker::ca_ = nullptr;

TEST(InvokerTexts, EveryCodeAndUnknownOnes) {
  struct Row {
    int32_t code;
    const char* text;
  };
  const Row rows[] = {
      {0, "Operation success."},
      {1001, "Rendezvous server receive unknown format data."},
      {1002, "Rendezvous server can not identify the device role(client/host)."},
      {1003, "client/host registered with invalid SID"},
      {1004, "Rendezvous server can not find WoX Server."},
      {1005, "Host not registered"},
      {1006, "Rendezvous server response unknown info"},
      {2000, "Rendezvous server error."},
      {2001, "host register to WoX server timeout."},
      {2002, "host register to WoX server fail."},
      {2003, "host session ID is not registered."},
      {2004, "host session ID is already registered."},
      {2005, "Tunnel does not exist."},
      {2006, "host local port is already used."},
      {2007, "host local port is not in port mapping."},
      {2008, "host local port is not listened."},
      {2009, "Missing host configuration file."},
      {2010, "host out of memory."},
      {3000, "Rendezvous server error."},
      {3001, "client connect host timeout."},
      {3002, "client connect host fail."},
      {3003, "client server ID does not exist."},
      {3004, "Instance have been existed."},
      {3005, "Tunnel does not exist."},
      {3006, "client local port is already used."},
      {3007, "client local port is not in port mapping."},
      {3008, "client local port is not listened."},
      {3009, "Missing client configuration file."},
      {3010, "client out of memory."},
      {4002, "invalid result value."},
      {4003, "invalid result value."},
      {-1, "invalid result value."},
      {1000, "invalid result value."},
      {3011, "invalid result value."},
  };
  for (const auto& r : rows) {
    P2PResultValue v;
    v.code = r.code;
    EXPECT_STREQ(ConnInvoker_PrintErrorCode(v), r.text) << r.code;
  }
}

TEST_F(Invoker, RendezvousAnswersDecideTheHostStart) {
  CloudStub stub(dir_);
  use_control(stub);
  struct Row {
    HttpsReply reply;
    int32_t code;
  };
  const Row rows[] = {
      {accepted(), 0},
      {answer(R"({"woxip":"127.0.0.1","errno":"0"})"), 0},  // no relayip: a host does not use it
      {answer(R"({"woxip":"127.0.0.1","relayip":"1.2.3.4","errno":"1005"})"), 1005},
      {answer(R"({"woxip":"127.0.0.1","relayip":"1.2.3.4","errno":"77"})"), 77},
      {answer(R"({"woxip":"127.0.0.1","relayip":"1.2.3.4","errno":"abc"})"), 2000},
      {answer(R"({"woxip":"127.0.0.1","relayip":"1.2.3.4","errno":""})"), 2000},
      {answer(R"({"woxip":"127.0.0.1","relayip":"1.2.3.4"})"), 2000},
      {answer(R"({"woxip":"127.0.0.1","relayip":"1.2.3.4","errno":"00"})"), 2000},
      {answer(R"({"woxip":"127.0.0.1,9","relayip":"1.2.3.4","errno":"0"})"), 2000},  // four fields
      {answer(R"({"woxip":"127.0.0.1","relayip":"1.2.3.4","errno":0})"), 2000},  // not a string
      {answer(""), 2000},
      {answer("not json"), 2000},
      {answer(R"(["127.0.0.1","1.2.3.4","0"])"), 2000},
      {answer(R"({"woxip":"127.0.0.1","relayip":"1.2.3.4","errno":"0"})", 404), 2000},
      {answer(R"({"woxip":"127.0.0.1","relayip":"1.2.3.4","errno":"0"})", 500), 2000},
  };
  for (const auto& r : rows) {
    serve_rendezvous([&](const HttpsRequest&) { return r.reply; });
    EXPECT_EQ(start_host().code, r.code) << r.reply.status << " " << r.reply.body;
    EXPECT_EQ(IsHostExist(GetP2PInstanceUtil(), kSid), r.code == 0 ? 1 : 0) << r.reply.body;
    ConnInvoker_StopConnHost(kSid);
    auto seen = rdz_->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/api/device/connection");
    EXPECT_EQ(seen[0].body, R"({"role":"host","id":"GW-SID-0001","to":""})");
  }
  // Nothing reached the control server but the two accepted starts.
  EXPECT_EQ(count_lines(stub.log(), "recv cmd=100 "), 2);
}

TEST_F(Invoker, RepliesJoinedAndTheOtherTwoRequests) {
  std::string reply;
  serve_rendezvous([&](const HttpsRequest&) { return answer(reply); });
  struct Row {
    std::string reply, joined;
  };
  const std::string longer(70, 'w');
  const Row rows[] = {
      {R"({"woxip":"A","relayip":"B","errno":"0"})", "A,B,0"},
      {R"({"woxip":"A","errno":"1005"})", "A,,1005"},
      {R"({"relayip":"B"})", ",B,"},
      {R"({"woxip":")" + longer + R"(","relayip":"B","errno":"0"})", longer.substr(0, 63)},
      {"{}", ",,"},
      {"[]", ""},
      {"", ""},
  };
  for (const auto& r : rows) {
    reply = r.reply;
    EXPECT_EQ(getRelayServerIP(server(), "X", "client"), r.joined) << r.reply;
  }
  EXPECT_EQ(rdz_->requests().back().body, R"({"role":"client","id":"X","to":""})");

  reply = R"({"errno":"0"})";
  EXPECT_EQ(setDeviceInfo(server(), "ID", "T", "N", "S", "H", "W", "4.1.2"), "0");
  EXPECT_EQ(rdz_->requests().back().path, "/api/device/set/deviceinfo");
  EXPECT_EQ(rdz_->requests().back().body,
            R"({"id":"ID","token":"","DeviceType":"T","DeviceName":"N","SerialNum":"S","HardwareVersion":"H",)"
            R"("SoftwareVersion":"W","VelmorVersion":"4.1.2"})");
  reply = R"({"VelmorVersion":"4.1.2"})";
  EXPECT_EQ(ConnInvoker_GetHostVersion("ID", "localhost"), "4.1.2");
  EXPECT_EQ(rdz_->requests().back().path, "/api/device/get/deviceinfo");
  EXPECT_EQ(rdz_->requests().back().body, R"({"id":"ID","token":""})");
  reply = R"({"VelmorVersion":5})";
  EXPECT_EQ(ConnInvoker_GetHostVersion("ID", "localhost"), "");
  EXPECT_STREQ(ConnInvoker_SetDeviceInfo("ID", "localhost", "T", "N", "S", "H", "W"), "0");
  // A body longer than the 511 bytes of a fixed copy area goes whole.
  const std::string id(600, 'i');
  reply = "{}";
  getRelayServerIP(server(), id, "host");
  EXPECT_EQ(rdz_->requests().back().body, R"({"role":"host","id":")" + id + R"(","to":""})");
}

TEST_F(Invoker, UntrustedOrMisnamedServerGives2000) {
  struct Row {
    const char* certName;
    bool trustTestCA;
    int32_t code;
  };
  const Row rows[] = {
      {"localhost", true, 1005},   // the control: trusted and named right, the answer counts
      {"localhost", false, 2000},  // the system store does not know the test CA
      {"other.test", true, 2000},  // a certificate for another name
  };
  for (const auto& r : rows) {
    serve_rendezvous([](const HttpsRequest&) { return answer(R"({"woxip":"127.0.0.1","relayip":"","errno":"1005"})"); },
                     r.certName);
    settings_.caFile = r.trustTestCA ? *ca_ / "ca.pem" : "";
    ConnInvoker_SetSettings(settings_);
    EXPECT_EQ(start_host().code, r.code) << r.certName;
    EXPECT_EQ(rdz_->requests().size(), r.code == 2000 ? 0u : 1u) << r.certName;
  }
  // An unresolvable name gives no answer either.
  EXPECT_EQ(ConnInvoker_StartConnHost(kSid, "no-such-host.invalid", 1000, nullptr, nullptr).code, 2000);
  EXPECT_EQ(ConnInvoker_ConnHostOnline(kSid, "no-such-host.invalid"), 0u);
}

TEST_F(Invoker, OnlineOnlyForAnAcceptedClientAnswer) {
  std::string reply;
  serve_rendezvous([&](const HttpsRequest&) { return answer(reply); });
  const std::pair<std::string, uint32_t> rows[] = {
      {R"({"woxip":"a","relayip":"b","errno":"0"})", 1},
      {R"({"woxip":"a","errno":"0"})", 1},
      {R"({"woxip":"a","relayip":"b","errno":"1005"})", 0},
      {"", 0},
  };
  for (const auto& r : rows) {
    reply = r.first;
    EXPECT_EQ(ConnInvoker_ConnHostOnline(kSid, "localhost"), r.second) << r.first;
    EXPECT_EQ(rdz_->requests().back().body, R"({"role":"client","id":"GW-SID-0001","to":""})");
  }
}

// The time-out a client announces in its 119 shows the floor of 1000 ms.
TEST_F(Invoker, TimeOutsBelow1000CountAs1000) {
  CloudStub stub(dir_);
  use_control(stub);
  serve_rendezvous([](const HttpsRequest&) { return accepted(); });
  const std::pair<int32_t, int> rows[] = {{0, 1000}, {-5, 1000}, {999, 1000}, {1000, 1000}, {2500, 2500}};
  for (const auto& r : rows) {
    // No host is registered: the stub answers 119 with 123.
    P2PResultValue v = ConnInvoker_StartConnClient(kSid, "localhost", r.first, nullptr, nullptr);
    EXPECT_EQ(v.code, 3002) << r.first;
    EXPECT_EQ(IsClientExist(GetP2PInstanceUtil(), v.text), 0);
    const std::string log = stub.log();
    const auto at = log.rfind("fields cmd=119 ");
    ASSERT_NE(at, std::string::npos);
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(" timeout=" + std::to_string(r.second)), std::string::npos) << line;
  }
}

TEST_F(Invoker, RunningSidGives2004AndFailedLaunchesLeaveNothing) {
  serve_rendezvous([](const HttpsRequest&) { return accepted(); });
  {
    CloudStub stub(dir_);
    use_control(stub);
    ASSERT_EQ(start_host().code, 0);
    EXPECT_EQ(start_host().code, 2004);
    EXPECT_EQ(IsHostExist(GetP2PInstanceUtil(), kSid), 1);
    EXPECT_EQ(count_lines(stub.log(), "recv cmd=100 "), 1);
    ConnInvoker_StopConnHost(kSid);
    EXPECT_TRUE(eventually([&] { return count_lines(stub.log(), "recv cmd=112 ") == 1; }));
    EXPECT_EQ(ConnInvoker_StopConnHost("unknown").code, 0);
  }
  TempDir refusing("refusing"), silent("silent");
  const std::pair<std::vector<std::string>, int32_t> rows[] = {{{"--refuse", "102"}, 2002}, {{"--silent"}, 2001}};
  for (const auto& r : rows) {
    CloudStub stub(r.second == 2002 ? refusing : silent, r.first);
    use_control(stub);
    EXPECT_EQ(start_host().code, r.second);
    EXPECT_EQ(IsHostExist(GetP2PInstanceUtil(), kSid), 0);
  }
  CloudStub stub(dir_);
  use_control(stub);
  EXPECT_EQ(start_host().code, 0);
}

TEST_F(Invoker, ConfigurationFiles) {
  const std::string host = dir_ / "host.json", client = dir_ / "client.json";
  ASSERT_TRUE(parseConfigureFile(0));
  EXPECT_EQ(slurp(host), R"({"P2PProxy":{"P2PConnectionTypeConfig":"15","G":"0","P":"0","a":"0"}})");

  ASSERT_TRUE(parseConfigureFile(1));
  EXPECT_TRUE(shaped(slurp(client), R"({"P2PProxy":{"P2PConnectionTypeConfig":"15","b":"0"},"ConnClient":")" +
                                         kTokenShape + "\"}"))
      << slurp(client);
  // A token once written stays; a file without one gains one and keeps the rest.
  const std::string first = slurp(client);
  ASSERT_TRUE(parseConfigureFile(1));
  EXPECT_EQ(slurp(client), first);
  std::ofstream(client) << R"({"P2PProxy":{"P2PConnectionTypeConfig":"6","b":"12"},"x":"y"})";
  ASSERT_TRUE(parseConfigureFile(1));
  EXPECT_TRUE(shaped(slurp(client), R"({"P2PProxy":{"P2PConnectionTypeConfig":"6","b":"12"},"x":"y","ConnClient":")" +
                                         kTokenShape + "\"}"))
      << slurp(client);
  EXPECT_EQ(Client_GetInt64b(), 12);
  std::ofstream(client) << R"({"ConnClient":"MINE"})";
  ASSERT_TRUE(parseConfigureFile(1));
  EXPECT_EQ(slurp(client), R"({"ConnClient":"MINE"})");
  EXPECT_EQ(Client_GetConnClientTokenRef().value_or(""), "MINE");

  // Not JSON: the start fails with 2009 or 3009 and the file stays as it was.
  serve_rendezvous([](const HttpsRequest&) { return accepted(); });
  std::ofstream(host) << "{broken";
  std::ofstream(client) << "{broken";
  EXPECT_EQ(start_host().code, 2009);
  EXPECT_EQ(ConnInvoker_StartConnClient(kSid, "localhost", 1000, nullptr, nullptr).code, 3009);
  EXPECT_EQ(slurp(host), "{broken");
  EXPECT_EQ(slurp(client), "{broken");

  // A directory without its "/" is joined as it is.
  ConnInvoker_setConfigPath((dir_.path() + "/cfg").c_str());
  ASSERT_TRUE(parseConfigureFile(0));
  EXPECT_TRUE(fileExists(dir_ / "cfghost.json"));
}

TEST_F(Invoker, TheMaskSetThroughTheApiOutranksTheFiles) {
  const std::string host = dir_ / "host.json";
  std::ofstream(host) << R"({"P2PProxy":{"P2PConnectionTypeConfig":"8"}})";
  ASSERT_TRUE(parseConfigureFile(0));
  EXPECT_EQ(Config_GetP2PConnectionTypeConfig(), 8u);
  EXPECT_EQ(ConnInvoker_SetP2PConnectionTypeConfig(3).code, 0);
  ASSERT_TRUE(parseConfigureFile(0));
  EXPECT_EQ(Config_GetP2PConnectionTypeConfig(), 3u);
  EXPECT_EQ(ConnInvoker_SetP2PConnectionTypeConfig(16).code, 0);
  EXPECT_EQ(ConnInvoker_SetP2PConnectionTypeConfig(-1).code, 0);
  EXPECT_EQ(Config_GetP2PConnectionTypeConfig(), 3u);
}

TEST(InvokerIds, ShapesAndRandomness) {
  std::set<std::string> ids;
  for (int i = 0; i < 64; ++i) {
    const std::string id = GenP2PServerID("SID", "TOKEN");
    ASSERT_TRUE(shaped(id, "SID_ctok_TOKEN#999")) << id;
    EXPECT_LE(std::stoi(id.substr(15)), 255);
    ids.insert(id);
  }
  // Drawn from /dev/urandom, not from a generator seeded with the second.
  EXPECT_GT(ids.size(), 8u);
  EXPECT_EQ(GenP2PClientID("X"), "X_p2pclient");
  const std::string a = GenConnClientToken(), b = GenConnClientToken();
  EXPECT_TRUE(shaped(a, kTokenShape)) << a;
  EXPECT_NE(a, b);
  char field[8];
  SetUUIDString(field, sizeof field, "abcdefghij");
  EXPECT_STREQ(field, "abcdefg");

  HttpBuffer buf;
  ASSERT_TRUE(http_buffer_init(&buf));
  EXPECT_EQ(http_write_cb("abc", 1, 3, &buf), 3u);
  EXPECT_EQ(http_write_cb("de", 2, 1, &buf), 2u);
  EXPECT_EQ(buf.size, 5u);
  EXPECT_STREQ(buf.data, "abcde");
  http_buffer_free(&buf);
  EXPECT_EQ(buf.size, 0u);
  EXPECT_EQ(buf.data, nullptr);
}

// A local service the host forwards to, on 127.0.0.1; the peer port of what it accepted.
class Service {
 public:
  Service() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_.get(), 4);
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  uint16_t port() const { return port_; }
  // The source port of the next connection (0 when none came).
  uint16_t accept_peer_port() {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    accepted_.reset(::accept(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len));
    return accepted_ ? ntohs(a.sin_port) : 0;
  }

 private:
  dravon::UniqueFd fd_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  dravon::UniqueFd accepted_;
  uint16_t port_ = 0;
};

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? fd : (::close(fd), -1);
}

uint16_t unused_port() {
  Service s;
  return s.port();
}

TEST_F(Invoker, MappingsAndLookUpsOnARealTunnel) {
  CloudStub stub(dir_);
  use_control(stub);
  serve_rendezvous([](const HttpsRequest&) { return accepted(); });
  Service service;
  SetProxyAllowedPorts({service.port()});
  HostEvents events;
  ASSERT_EQ(start_host(&events).code, 0);
  EXPECT_EQ(ConnInvoker_AddHostPortMapping("unknown", "x", unused_port(), 80).code, 2003);
  EXPECT_EQ(ConnInvoker_DeleteHostPortMapping("unknown", "x", 1).code, 2003);
  EXPECT_EQ(ConnInvoker_AddHostPortMapping(kSid, "no-tunnel", unused_port(), 80).code, 2005);

  client_downs = 0;
  P2PResultValue c = ConnInvoker_StartConnClient(kSid, "localhost", 10000, on_client_down, nullptr);
  ASSERT_EQ(c.code, 0);
  const std::string clientId = c.text;
  EXPECT_TRUE(shaped(clientId, std::string(kSid) + "_ctok_" + kTokenShape + "#999")) << clientId;
  ASSERT_TRUE(eventually([&] { return events.tunnel_count() == 1; }));
  const TunnelInfo hostSide = events.tunnels[0];
  EXPECT_EQ(clientId, hostSide.m_strP2PServerID);
  EXPECT_EQ(clientId + "_p2pclient", hostSide.m_strP2PClientID);
  TunnelInfo clientSide;
  ASSERT_TRUE(eventually([&] {
    clientSide = ConnInvoker_GetClientTunnelInfomation(clientId.c_str());
    return !is_zero(clientSide);
  }));
  EXPECT_EQ(clientId, clientSide.m_strP2PServerID);
  EXPECT_TRUE(is_zero(ConnInvoker_GetClientTunnelInfomation("unknown")));

  // Host mappings from another thread than the host's loop.
  const uint16_t hostPort = unused_port();
  EXPECT_EQ(ConnInvoker_AddHostPortMapping(kSid, clientId.c_str(), hostPort, 80).code, 0);
  EXPECT_EQ(ConnInvoker_AddHostPortMapping(kSid, clientId.c_str(), hostPort, 80).code, 2006);
  EXPECT_EQ(ConnInvoker_DeleteHostPortMapping(kSid, clientId.c_str(), hostPort).code, 0);
  EXPECT_EQ(ConnInvoker_DeleteHostPortMapping(kSid, clientId.c_str(), hostPort).code, 2007);

  // A client mapping to the service: the host's connection to it finds the tunnel by its port.
  const uint16_t clientPort = unused_port();
  EXPECT_EQ(ConnInvoker_AddClientPortMapping("unknown", clientPort, service.port()).code, 3003);
  ASSERT_EQ(ConnInvoker_AddClientPortMapping(clientId.c_str(), clientPort, service.port()).code, 0);
  EXPECT_EQ(ConnInvoker_AddClientPortMapping(clientId.c_str(), clientPort, service.port()).code, 2006);
  dravon::UniqueFd user(connect_to(clientPort));
  ASSERT_TRUE(user);
  const uint16_t source = service.accept_peer_port();
  ASSERT_NE(source, 0);
  TunnelInfo byPort;
  ASSERT_TRUE(eventually([&] { return !is_zero(byPort = ConnInvoker_GetP2PTunnelInfomationByPort(kSid, source)); }));
  EXPECT_EQ(clientId, byPort.m_strP2PServerID);
  EXPECT_TRUE(is_zero(ConnInvoker_GetP2PTunnelInfomationByPort(kSid, 0)));
  EXPECT_TRUE(is_zero(ConnInvoker_GetP2PTunnelInfomationByPort("unknown", source)));
  EXPECT_EQ(ConnInvoker_DeleteClientPortMapping(clientId.c_str(), clientPort).code, 0);
  EXPECT_EQ(ConnInvoker_DeleteClientPortMapping(clientId.c_str(), clientPort).code, 2007);

  // Closing the tunnel from here: the client hears of it, the host calls no notify for it.
  ConnInvoker_StopHostConnectedClinet(kSid, "unknown");
  ConnInvoker_StopHostConnectedClinet("unknown", clientId.c_str());
  ConnInvoker_StopHostConnectedClinet(kSid, clientId.c_str());
  EXPECT_TRUE(eventually([&] { return client_downs == 1; }));
  EXPECT_TRUE(eventually([&] { return is_zero(ConnInvoker_GetP2PTunnelInfomationByPort(kSid, source)); }));
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_TRUE(events.notes.empty());
  }
  ConnInvoker_StopConnClient(clientId.c_str());
  EXPECT_EQ(IsClientExist(GetP2PInstanceUtil(), clientId), 0);
  ConnInvoker_StopConnHost(kSid);
  EXPECT_TRUE(is_zero(ConnInvoker_GetP2PTunnelInfomationByPort(kSid, source)));
}

// The same against velmor-cloud-stub's own rendezvous server: it names its control server, answers
// role "client" with "0" only while the host is registered there, and its errno per SID.
TEST_F(Invoker, AgainstTheStubsRendezvousServer) {
  struct Row {
    const char* certName;
    bool trustTestCA;
    int32_t code;
  };
  const Row rows[] = {{"localhost", true, 0}, {"localhost", false, 2000}, {"other.test", true, 2000}};
  for (const auto& r : rows) {
    TempDir dir("stub-rdz");
    CloudStub stub(dir, {"--rendezvous", "127.0.0.1:0", "--rendezvous-cert", *ca_ / (std::string(r.certName) + ".pem"),
                         "--rendezvous-key", *ca_ / (std::string(r.certName) + ".key"), "--rendezvous-errno",
                         "REFUSED-SID=1003"});
    settings_.rendezvousPort = stub.rendezvous_port();
    ASSERT_NE(settings_.rendezvousPort, 0);
    settings_.controlPort = stub.port();
    settings_.caFile = r.trustTestCA ? *ca_ / "ca.pem" : "";
    ConnInvoker_SetSettings(settings_);
    EXPECT_EQ(start_host().code, r.code) << r.certName << " " << r.trustTestCA;
    if (r.code != 0) {
      // The handshake failed on the kit's side: no request reached the server.
      EXPECT_EQ(stub.log().find("rdv recv "), std::string::npos);
      continue;
    }
    EXPECT_NE(stub.log().find(R"(text={"role":"host","id":"GW-SID-0001","to":""})"), std::string::npos);
    EXPECT_EQ(ConnInvoker_ConnHostOnline(kSid, "localhost"), 1u);
    EXPECT_EQ(ConnInvoker_StartConnHost("REFUSED-SID", "localhost", 1000, nullptr, nullptr).code, 1003);
    ConnInvoker_StopConnHost(kSid);
    EXPECT_TRUE(eventually([&] { return ConnInvoker_ConnHostOnline(kSid, "localhost") == 0; }));
  }
}

TEST_F(Invoker, LanSlot) {
  EXPECT_EQ(ConnInvoker_StartHostLAN(kSid).code, 0);
  P2PResultValue second = ConnInvoker_StartHostLAN(kSid);
  EXPECT_EQ(second.code, 4002);
  EXPECT_EQ(second.text[0], 0);
  EXPECT_STREQ(ConnInvoker_PrintErrorCode(second), "invalid result value.");
  ConnInvoker_StopLan();
  EXPECT_EQ(ConnInvoker_StartHostLAN(kSid).code, 0);
  ConnInvoker_StopLan();
  ConnInvoker_StopLan();
}

}  // namespace
}  // namespace velmor
