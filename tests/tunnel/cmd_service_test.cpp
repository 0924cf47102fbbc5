// The agent's request service on 127.0.0.1 byte for byte (fixed replies, framing, owner proof on a
// manual clock) and the pairing it triggers against velmor-cloud-stub's pairing server (TLS with a
// test CA made by openssl), with velmorCloud.conf under a temporary folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cloud_conf.h"
#include "cloud_stub.h"
#include "cmd_service.h"
#include "dravon/clock.h"
#include "https_script.h"
#include "process.h"
#include "temp_dir.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;
using dravon::test::eventually;
using dravon::test::TempDir;

constexpr const char* kSid = "GW-SID-0042";
const std::string kError = "{\n    \"CMD_ID\": \"ERROR_RSP\",\n    \"DESCRIPTION\": \"unknow error\"\n}";
const std::string kDeviceInfo =
    R"({"CMD_ID":"DEVICE_INFO_RSP","DeviceType":"IPC","DeviceName":"Velmor-test","HardwareVersion":"","SoftwareVersion":"","Capability":[{"PTZ":[]},{"VIDEO_QUALITY":[]},{"PICTURE_ADJUSTMENT":[]},{"SUPPORT_NOTIFY":"NO"},{"SUPPORT_PUSHTOTALK":"NO"},{"SUPPORT_FISHEYE":"NO"}]})";

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
std::string frame(const std::string& json, uint32_t type = 1) { return le32(type) + le32(json.size()) + json; }

// A client connection to the service: its own port (what the kit's source port would be).
class Client {
 public:
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    localPort_ = ntohs(a.sin_port);
  }
  ~Client() { ::close(fd_); }
  uint16_t localPort() const { return localPort_; }
  void send(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), (ssize_t)bytes.size()); }
  // Everything until the service closes (or `timeout`); `closed` tells which.
  std::string read_all(bool* closed = nullptr, std::chrono::milliseconds timeout = 8s) {
    std::string out;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
    }
    if (closed) *closed = false;
    return out;
  }

 private:
  int fd_ = -1;
  uint16_t localPort_ = 0;
};

class CmdService : public testing::Test {
 protected:
  void SetUp() override {
    dravon::Clock::install(&clock_);
    setenv("DRAVON_ROOT", root_.path().c_str(), 1);
    ::mkdir((root_.path() + "/tmp").c_str(), 0755);
    CmdServiceSettings s;
    s.port = 0;
    s.ioWait = 300ms;
    SetCmdServiceSettings(s);
    SetTunnelIdByPort([this](uint16_t port) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = tunnels_.find(port);
      return it == tunnels_.end() ? std::string() : it->second;
    });
    SetTunnelCloser([this](const std::string& id) {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_.push_back(id);
    });
    set_device_info_path(dir_ / "velmorCloud.conf");
    SetPairingSettings({});
  }
  void TearDown() override {
    cmdServiceStop();
    SetTunnelIdByPort(nullptr);
    SetTunnelCloser(nullptr);
    SetInterfaceSource(nullptr, nullptr);
    SetPairingSettings({});
    SetCmdServiceSettings({});
    dravon::Clock::install(nullptr);
    unsetenv("DRAVON_ROOT");
  }
  void start(const std::string& user = "owner", const std::string& password = "s3cret") {
    cmd_config.user = user;
    cmd_config.password = password;
    ASSERT_EQ(cmdServiceStart(nullptr, kSid), 1);
  }
  // One request, the whole answer; `closed` says whether the service closed the connection.
  std::string ask(const std::string& bytes, bool* closed = nullptr) {
    Client c(CmdServicePort());
    c.send(bytes);
    return c.read_all(closed);
  }
  // A client that the tunnel `id` opened.
  std::unique_ptr<Client> through(const std::string& id) {
    auto c = std::make_unique<Client>(CmdServicePort());
    std::lock_guard<std::mutex> lock(mutex_);
    tunnels_[c->localPort()] = id;
    return c;
  }
  std::string proof(const std::string& id, const std::string& name, const std::string& password) {
    auto c = through(id);
    c->send(frame(R"({"CMD_ID":"P2P_USER_PASSWORD_REQ","NAME":")" + name + R"(","PASSWORD":")" + password +
                  R"(","P2PSERVERID":")" + id + "\"}"));
    return c->read_all();
  }
  std::vector<std::string> closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }
  static std::string status(int s) {
    return frame(R"({"CMD_ID":"P2P_USER_PASSWORD_RSP","STATUS":")" + std::to_string(s) + "\"}");
  }

  dravon::ManualClock clock_;
  dravon::test::TempRoot root_;
  TempDir dir_{"cmd-conf"};
  std::mutex mutex_;
  std::map<uint16_t, std::string> tunnels_;
  std::vector<std::string> closed_;
};

TEST_F(CmdService, FixedRepliesAndErrorReplyByteForByte) {
  start();
  const std::string rtsp =
      R"({"CMD_ID":"DEVICE_RTSPINFO_QUERY_RSP","MAX_Channels" : 1,"AliveUrl":[{"CHANNEL_ID":0,"URL":"test.mkv"}]})";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {R"({"CMD_ID":"DEVICE_INFO_REQ"})", kDeviceInfo},
      {R"({"CMD_ID":"DEVICE_INFO_REQ","X":[1,2]})", kDeviceInfo},
      {R"({"CMD_ID":"DEVICE_RTSPINFO_QUERY_REQ","ACCOUNT":"a","PWD":"b"})", rtsp},
      {R"({"CMD_ID":"DEVICE_INFO_RSP"})", kError},
      {R"({"CMD_ID":"DEVICE_PAIR_RSP"})", kError},
      {R"({"CMD_ID":"device_info_req"})", kError},
      {R"({"CMD_ID":7})", kError},
      {R"({"NAME":"x"})", kError},
      {R"(["CMD_ID"])", kError},
      {"not json", kError},
      {R"({"CMD_ID":"P2P_USER_PASSWORD_REQ","NAME":"owner","PASSWORD":"s3cret"})", kError},
      {R"({"CMD_ID":"DEVICE_PAIR_REQ","ACCOUNT":"a"})", frame(R"({"CMD_ID":"DEVICE_PAIR_RSP","STATUS":"1"})").substr(8)},
  };
  for (const auto& [request, reply] : rows) {
    bool wasClosed = false;
    EXPECT_EQ(ask(frame(request), &wasClosed), frame(reply)) << request;
    EXPECT_TRUE(wasClosed) << request;
  }
}

TEST_F(CmdService, FramingLargeBackToBackAudioSilenceAndCap) {
  CmdServiceSettings s = GetCmdServiceSettings();
  s.maxLength = 4096;
  SetCmdServiceSettings(s);
  start();
  // 600 bytes of JSON: read after the buffer grows, parsed up to exactly its length.
  const std::string big = R"({"CMD_ID":"DEVICE_INFO_REQ","PAD":")" + std::string(600, 'p') + "\"}";
  EXPECT_EQ(ask(frame(big) ), frame(kDeviceInfo));
  // The length covers only the object; a trailing byte beyond it would be more than announced.
  const std::string one = R"({"CMD_ID":"DEVICE_INFO_REQ"})";
  struct Row {
    const char* what;
    std::string bytes;
  };
  const std::vector<Row> silent = {
      {"two back to back", frame(one) + frame(one)},
      {"type 2", frame(one, 2)},
      {"type 9", frame(one, 9)},
      {"short header then silence", std::string("\x01\x00\x00", 3)},
      {"payload shorter than announced", le32(1) + le32(100) + one},
      {"above the cap", le32(1) + le32(4097) + std::string(4097, ' ')},
      {"4 GiB announced", le32(1) + le32(0xFFFFFFFFu)},
  };
  for (const auto& r : silent) {
    bool wasClosed = false;
    EXPECT_EQ(ask(r.bytes, &wasClosed), "") << r.what;
    EXPECT_TRUE(wasClosed) << r.what;
  }
}

TEST_F(CmdService, OwnerProofWindowOnTheClock) {
  start();
  addTunnelOwnerCheck("srv-a");
  addTunnelOwnerCheck("srv-b");
  clock_.advance(4900ms);
  EXPECT_EQ(proof("srv-a", "owner", "s3cret"), status(0));
  EXPECT_TRUE(TunnelOwnerProved("srv-a"));
  // A second proof finds no entry: the error reply, and the tunnel stays.
  EXPECT_EQ(proof("srv-a", "owner", "s3cret"), frame(kError));
  clock_.advance(200ms);  // srv-b is now 5.1 s old: the sweep closes it
  EXPECT_TRUE(eventually([&] { return closed() == std::vector<std::string>{"srv-b"}; }, 3s));
  EXPECT_EQ(proof("srv-b", "owner", "s3cret"), frame(kError));
  EXPECT_FALSE(TunnelOwnerProved("srv-b"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(closed(), std::vector<std::string>{"srv-b"});
  // A new tunnel under a proved id must prove itself again.
  addTunnelOwnerCheck("srv-a");
  EXPECT_FALSE(TunnelOwnerProved("srv-a"));
}

TEST_F(CmdService, LateProofIsRefusedAndClosesTheTunnel) {
  start();
  addTunnelOwnerCheck("srv-late");
  clock_.advance(5100ms);
  // Either the sweep or the proof takes the entry; the tunnel is closed once either way.
  EXPECT_EQ(proof("srv-late", "owner", "s3cret"), frame(kError));
  EXPECT_TRUE(eventually([&] { return closed() == std::vector<std::string>{"srv-late"}; }, 3s));
}

TEST_F(CmdService, RefusedProofsCloseTheirTunnel) {
  start();
  for (const char* id : {"srv-pw", "srv-name", "srv-empty"}) addTunnelOwnerCheck(id);
  EXPECT_EQ(proof("srv-pw", "owner", "wrong"), status(-1));
  EXPECT_EQ(proof("srv-name", "Owner", "s3cret"), status(-1));
  EXPECT_EQ(proof("srv-empty", "", ""), status(-1));
  EXPECT_TRUE(eventually([&] { return closed().size() == 3; }, 3s));
  EXPECT_NE(test::read_text(root_ / "tmp/velmorLog").find("srv-pw password error\n"), std::string::npos);
}

TEST_F(CmdService, ProofMustComeThroughTheTunnelItNames) {
  start();
  addTunnelOwnerCheck("srv-victim");
  addTunnelOwnerCheck("srv-other");
  // Through tunnel srv-other, naming srv-victim: refused, and srv-victim's entry is untouched.
  auto c = through("srv-other");
  c->send(frame(R"({"CMD_ID":"P2P_USER_PASSWORD_REQ","NAME":"owner","PASSWORD":"s3cret","P2PSERVERID":"srv-victim"})"));
  EXPECT_EQ(c->read_all(), frame(kError));
  // A connection that no tunnel opened.
  EXPECT_EQ(ask(frame(R"({"CMD_ID":"P2P_USER_PASSWORD_REQ","NAME":"owner","PASSWORD":"s3cret","P2PSERVERID":"srv-victim"})")),
            frame(kError));
  EXPECT_FALSE(TunnelOwnerProved("srv-victim"));
  EXPECT_EQ(proof("srv-victim", "owner", "s3cret"), status(0));
}

TEST_F(CmdService, EmptyConfiguredCredentials) {
  struct Row {
    std::string user, password;
    bool allowEmpty;
    std::string name, given;
    int expected;
  };
  const std::vector<Row> rows = {
      {"", "", false, "", "", -1},
      {"owner", "", false, "owner", "", -1},
      {"", "", true, "anyone", "x", 0},
      {"owner", "", true, "owner", "x", 0},
      {"owner", "", true, "other", "x", -1},
  };
  int n = 0;
  for (const auto& r : rows) {
    CmdServiceSettings s = GetCmdServiceSettings();
    s.ownerAllowEmpty = r.allowEmpty;
    SetCmdServiceSettings(s);
    start(r.user, r.password);
    const std::string id = "srv-" + std::to_string(n++);
    addTunnelOwnerCheck(id.c_str());
    EXPECT_EQ(proof(id, r.name, r.given), status(r.expected)) << id;
    cmdServiceStop();
  }
}

TEST_F(CmdService, StopMidRequestEndsPromptly) {
  start();
  Client c(CmdServicePort());
  c.send(std::string("\x01\x00\x00\x00", 4));
  const auto t0 = std::chrono::steady_clock::now();
  cmdServiceStop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
  EXPECT_EQ(CmdServicePort(), 0);
  bool wasClosed = false;
  EXPECT_EQ(c.read_all(&wasClosed, 3s), "");
  EXPECT_TRUE(wasClosed);
}

// Beyond the cap a connection is closed at once, without a reply even to a valid request, and each
// burst of refusals is logged once; a connection that ends frees its place.
TEST_F(CmdService, ConnectionsBeyondTheCapAreClosedAtOnceAndLoggedOncePerBurst) {
  CmdServiceSettings s = GetCmdServiceSettings();
  s.maxConnections = 2;
  s.ioWait = 20s;  // idle connections keep their place
  SetCmdServiceSettings(s);
  start();
  const std::string request = frame(R"({"CMD_ID":"DEVICE_INFO_REQ"})");
  auto bursts = [&] {
    const std::string log = test::read_text(root_ / "tmp/velmorLog");
    const std::string line = "cmd service: 2 connections open, refusing more\n";
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++n;
    return n;
  };
  auto refused = [&] {
    bool wasClosed = false;
    const std::string got = ask(request, &wasClosed);
    return got.empty() && wasClosed;
  };

  auto idle1 = std::make_unique<Client>(CmdServicePort());
  auto idle2 = std::make_unique<Client>(CmdServicePort());
  ASSERT_TRUE(eventually([] { return CmdServiceConnections() == 2; }, 3s));
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(refused()) << i;
  EXPECT_EQ(CmdServiceConnections(), 2u);
  EXPECT_EQ(bursts(), 1u);

  idle1.reset();
  ASSERT_TRUE(eventually([] { return CmdServiceConnections() == 1; }, 3s));
  EXPECT_EQ(ask(request), frame(kDeviceInfo));
  ASSERT_TRUE(eventually([] { return CmdServiceConnections() == 1; }, 3s));

  // A second burst once the place is taken again.
  auto idle3 = std::make_unique<Client>(CmdServicePort());
  ASSERT_TRUE(eventually([] { return CmdServiceConnections() == 2; }, 3s));
  EXPECT_TRUE(refused());
  EXPECT_TRUE(refused());
  EXPECT_EQ(bursts(), 2u);
  idle2.reset();
  idle3.reset();
  EXPECT_TRUE(eventually([] { return CmdServiceConnections() == 0; }, 3s));
}

TEST(CmdRing, WrapsAndRefusesOverflow) {
  ringbuf* r = ringbuf_new(8);
  char out[8] = {};
  EXPECT_EQ(ringbuf_write(r, "abcde", 5), 5);
  EXPECT_EQ(ringbuf_write(r, "xyz", 3), -1);  // 7 usable bytes
  EXPECT_EQ(ringbuf_read(r, out, 4), 4);
  EXPECT_EQ(std::string(out, 4), "abcd");
  EXPECT_EQ(ringbuf_write(r, "123456", 6), 6);  // wraps
  EXPECT_EQ(ringbuf_read(r, out, 8), -1);
  EXPECT_EQ(ringbuf_read(r, out, 7), 7);
  EXPECT_EQ(std::string(out, 7), "e123456");
  ringbuf_free(r);
  EXPECT_EQ(ringbuf_new(1), nullptr);
}


// ---- pairing against the stub ----

class Pairing : public CmdService {
 protected:
  static void SetUpTestSuite() {
    ca_ = new TempDir("pair-ca");
    test::make_test_ca(ca_->path(), {"localhost"});
  }
  static void TearDownTestSuite() {
    delete ca_;
    ca_ = nullptr;
  }
  void SetUp() override {
    CmdService::SetUp();
    SetInterfaceSource([this] { return interfaces_; },
                       [](const std::string& name) -> std::optional<std::array<uint8_t, 6>> {
                         if (name == "eth9") return std::nullopt;
                         return std::array<uint8_t, 6>{0x02, 0, 0, 0, 0, static_cast<uint8_t>(name.back())};
                       });
    start();
  }
  // The stub's pairing server with `options`; the agent pointed at it.
  void stub(const std::vector<std::string>& options) {
    stub_.reset();
    std::vector<std::string> argv = {"python3", VELMOR_CLOUD_STUB, "--log", dir_ / "stub.log", "--pairing", "127.0.0.1:0",
                                     "--pairing-tls-cert", *ca_ / "localhost.pem", "--pairing-tls-key",
                                     *ca_ / "localhost.key", "--pairing-ctk", kCtk};
    argv.insert(argv.end(), options.begin(), options.end());
    std::remove((dir_ / "stub.log").c_str());
    stub_ = std::make_unique<test::PrintingProcess>(argv, dir_ / "stub.out");
    const std::string line = stub_->wait_line("pairing listening ");
    ASSERT_FALSE(line.empty()) << test::read_text(dir_ / "stub.out");
    SetPairingSettings({"localhost:" + line.substr(18), kCtk, *ca_ / "ca.pem"});
  }
  std::string stub_log() const { return test::read_text(dir_ / "stub.log"); }
  // Proves the owner of a new tunnel and asks it to pair; the reply's STATUS.
  std::string pair(const std::string& account, const std::string& key) {
    const std::string id = "srv-pair-" + std::to_string(++n_);
    addTunnelOwnerCheck(id.c_str());
    EXPECT_EQ(proof(id, "owner", "s3cret"), status(0));
    auto c = through(id);
    c->send(frame(R"({"CMD_ID":"DEVICE_PAIR_REQ","ACCOUNT":")" + account + R"(","PAIR_KEY":")" + key + "\"}"));
    const std::string reply = c->read_all();
    return reply.size() > 8 ? reply.substr(8) : reply;
  }
  std::string conf() const { return test::read_text(dir_ / "velmorCloud.conf"); }

  static constexpr const char* kCtk =
      "Q1RLLXRlc3QtY2xpZW50LXRva2VuLW9mLWVpZ2h0eS1laWdodC1jaGFyYWN0ZXJzLXBhZGRpbmctcGFkZGluZy0=";
  static TempDir* ca_;
  std::optional<std::vector<std::string>> interfaces_ = std::vector<std::string>{"lo", "eth2", "br0"};
  std::unique_ptr<test::PrintingProcess> stub_;
  int n_ = 0;
};
TempDir* Pairing::ca_ = nullptr;

const std::string kPaired = R"({"CMD_ID":"DEVICE_PAIR_RSP","STATUS":"0"})";
const std::string kNotPaired = R"({"CMD_ID":"DEVICE_PAIR_RSP","STATUS":"1"})";

TEST_F(Pairing, FirstAndSecondPairing) {
  stub({"--pairing-token", "tok-1\tcut here"});
  EXPECT_EQ(pair("user@example.com", "pk-1"), kPaired);
  const std::string log1 = stub_log();
  EXPECT_NE(log1.find("status=200"), std::string::npos) << log1;
  EXPECT_NE(log1.find("account=user@example.com members=velmor_sid,velmor_pairing_key,mac_address,password "
                      "velmor_sid=GW-SID-0042 key_len=4 mac_address=02:00:00:00:00:30 password_len=8"),
            std::string::npos)
      << log1;
  const auto pass = get_device_info(kMqttPass);
  ASSERT_TRUE(pass.has_value());
  EXPECT_EQ(pass->size(), 8u);
  EXPECT_EQ(pass->find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"), std::string::npos);
  EXPECT_EQ(conf(), "{\n    \"device_key\": \"tok-1\",\n    \"velmor_ssid\": \"\",\n    \"interface\": \"br0\",\n"
                    "    \"mqtt_user\": \"02:00:00:00:00:30\",\n    \"mqtt_pass\": \"" + *pass + "\"\n}");
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "velmorCloud.conf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The token, the key and the password never reach the agent's log.
  const std::string agentLog = test::read_text(root_ / "tmp/velmorLog");
  EXPECT_EQ(agentLog.find("tok-1"), std::string::npos);
  EXPECT_EQ(agentLog.find(*pass), std::string::npos);

  // The second pairing sends the stored MAC address and password again, whatever the interfaces say now.
  interfaces_ = std::vector<std::string>{"lo", "eth9"};
  stub({"--pairing-token", "tok-2", "--pairing-expect", "password=" + *pass, "--pairing-expect",
        "mac_address=02:00:00:00:00:30"});
  EXPECT_EQ(pair("user@example.com", "pk-2"), kPaired) << stub_log();
  EXPECT_EQ(get_device_info(kDeviceKey), std::optional<std::string>("tok-2"));
  EXPECT_EQ(get_device_info(kMqttPass), pass);
  EXPECT_EQ(get_device_info(kInterface), std::optional<std::string>("br0"));
}

TEST_F(Pairing, AccountIsOnePathSegment) {
  stub({});
  EXPECT_EQ(pair("a/b c%d", "k"), kPaired);
  const std::string log = stub_log();
  EXPECT_NE(log.find("path=/v1.1/users/a%2Fb%20c%25d/devices"), std::string::npos) << log;
  EXPECT_NE(log.find("account=a/b%20c%25d"), std::string::npos) << log;
}

TEST_F(Pairing, FailuresAnswerOneAndLeaveTheFile) {
  {
    std::ofstream(dir_ / "velmorCloud.conf")
        << R"({"device_key":"old","velmor_ssid":"","interface":"br0","mqtt_user":"02:00:00:00:00:30","mqtt_pass":"abcdEFGH"})";
  }
  set_device_info_path(dir_ / "velmorCloud.conf");
  const std::string before = conf();
  const std::vector<std::vector<std::string>> rows = {
      {"--pairing-status", "500"},
      {"--pairing-status", "404"},
      {"--pairing-no-token"},
      {"--pairing-body", "not json"},
      {"--pairing-body", R"({"velmor_device_token":"t"})"},
      {"--pairing-body", R"({"messages":{"velmor_device_token":7}})"},
      {"--pairing-expect", "password=other"},
  };
  for (const auto& r : rows) {
    stub(r);
    EXPECT_EQ(pair("acct", "k"), kNotPaired) << r[0];
    EXPECT_NE(stub_log().find("pair req"), std::string::npos) << r[0];
    EXPECT_EQ(conf(), before) << r[0];
  }
  // A client that does not trust the server's CA.
  stub({});
  PairingSettings p = GetPairingSettings();
  p.caFile = "/nonexistent/ca.pem";
  SetPairingSettings(p);
  EXPECT_EQ(pair("acct", "k"), kNotPaired);
  // No client token configured: no request at all.
  stub({});
  p = GetPairingSettings();
  p.clientToken.clear();
  SetPairingSettings(p);
  EXPECT_EQ(pair("acct", "k"), kNotPaired);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stub_log().find("pair req"), std::string::npos);
  EXPECT_EQ(conf(), before);
}

TEST_F(Pairing, UnprovedTunnelWaitsFiveSecondsThenNoRequest) {
  stub({});
  addTunnelOwnerCheck("srv-slow");
  auto c = through("srv-slow");
  c->send(frame(R"({"CMD_ID":"DEVICE_PAIR_REQ","ACCOUNT":"a","PAIR_KEY":"k"})"));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(4900ms);
  EXPECT_EQ(c->read_all(nullptr, 200ms), "");
  clock_.advance(200ms);
  EXPECT_EQ(c->read_all(), frame(kNotPaired));
  EXPECT_EQ(stub_log().find("pair req"), std::string::npos);
}

TEST_F(Pairing, ProofDuringTheWaitLetsThePairingGo) {
  stub({});
  addTunnelOwnerCheck("srv-wait");
  auto c = through("srv-wait");
  c->send(frame(R"({"CMD_ID":"DEVICE_PAIR_REQ","ACCOUNT":"a","PAIR_KEY":"k"})"));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(3000ms);
  EXPECT_EQ(proof("srv-wait", "owner", "s3cret"), status(0));
  EXPECT_EQ(c->read_all(), frame(kPaired));
}

TEST_F(Pairing, InterfaceTable) {
  stub({});
  interfaces_ = std::vector<std::string>{"lo"};
  EXPECT_EQ(pair("a", "k"), kPaired);
  EXPECT_NE(stub_log().find("mac_address= password_len=8"), std::string::npos) << stub_log();
  EXPECT_EQ(get_device_info(kInterface), std::optional<std::string>(""));
  // The hardware query fails: only the interface name is kept.
  interfaces_ = std::vector<std::string>{"lo", "eth9"};
  EXPECT_EQ(pair("a", "k"), kPaired);
  EXPECT_EQ(get_device_info(kInterface), std::optional<std::string>("eth9"));
  EXPECT_EQ(get_device_info(kMqttUser), std::optional<std::string>(""));
  // No listing at all.
  interfaces_ = std::nullopt;
  EXPECT_EQ(pair("a", "k"), kPaired);
}

TEST_F(Pairing, CommentsAreReadAndDroppedOnTheNextWrite) {
  {
    std::ofstream(dir_ / "velmorCloud.conf") << "// cloud settings\n{\n  /* token */ \"device_key\": \"k//not a comment\",\n"
                                                "  \"mqtt_pass\": \"pw/*x*/\" // made once\n}\n";
  }
  set_device_info_path(dir_ / "velmorCloud.conf");
  EXPECT_EQ(get_device_info(kDeviceKey), std::optional<std::string>("k//not a comment"));
  EXPECT_EQ(get_device_info(kMqttPass), std::optional<std::string>("pw/*x*/"));
  EXPECT_EQ(get_device_info(kInterface), std::nullopt);
  EXPECT_EQ(get_device_info(9), std::nullopt);
  set_device_info(kInterface, "br0");
  EXPECT_EQ(conf(), "{\n    \"device_key\": \"k//not a comment\",\n    \"mqtt_pass\": \"pw/*x*/\",\n    \"interface\": \"br0\"\n}");
  // A file that is not JSON is left alone: reads give none, writes are not kept.
  { std::ofstream(dir_ / "velmorCloud.conf") << "{broken"; }
  set_device_info_path(dir_ / "velmorCloud.conf");
  EXPECT_EQ(get_device_info(kDeviceKey), std::nullopt);
  set_device_info(kDeviceKey, "x");
  EXPECT_EQ(conf(), "{broken");
  // A link at the path is replaced, not written through.
  ASSERT_EQ(::symlink((dir_ / "target").c_str(), (dir_ / "link.conf").c_str()), 0);
  set_device_info_path(dir_ / "link.conf");
  set_device_info(kDeviceKey, "y");
  EXPECT_FALSE(std::ifstream(dir_ / "target").good());
  struct stat st {};
  ASSERT_EQ(::lstat((dir_ / "link.conf").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(Pairing, UploadEventPostsAMultipartForm) {
  test::ScriptedHttps server(*ca_ / "localhost.pem", *ca_ / "localhost.key",
                             [](const test::HttpsRequest&) { return test::HttpsReply{200, "{}"}; });
  const std::string url = "https://localhost:" + std::to_string(server.port()) + "/events";
  SetPairingSettings({"", "", *ca_ / "ca.pem"});
  EXPECT_EQ(upload_event(nullptr, nullptr, "door", nullptr, "ctx"), -1);
  EXPECT_EQ(upload_event(url.c_str(), "ignored", "door open", nullptr, "front door"), 0);
  std::ofstream(dir_ / "snap.jpg", std::ios::binary) << std::string("\xff\xd8jpeg-bytes", 12);
  EXPECT_EQ(upload_event(url.c_str(), nullptr, "motion", (dir_ / "snap.jpg").c_str(), nullptr), 0);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/events");
  for (const char* part : {"name=\"event\"", "door open", "name=\"timestamp\"", "name=\"context\"", "front door"})
    EXPECT_NE(requests[0].body.find(part), std::string::npos) << part;
  for (const char* part : {"name=\"image\"", "Content-Type: image/jpg", "jpeg-bytes"})
    EXPECT_NE(requests[1].body.find(part), std::string::npos) << part;
  EXPECT_EQ(requests[1].body.find("name=\"context\""), std::string::npos);
}

}  // namespace
}  // namespace velmor
