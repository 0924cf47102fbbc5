// The tunnel-information socket service on a real unix socket under a temporary root: the three
// commands byte for byte, keepAlive, the refusals (silence, bad JSON, oversized prefix, a client
// without a bound path, another uid) and the socket file's life and mode.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "tunnel_info_service.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

std::string prefixed(const std::string& text) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(text.size() >> (8 * i));
  return s + text;
}

TunnelInfo tunnel(uint32_t type, const char* client, const char* server, const char* peer) {
  TunnelInfo t;
  t.m_nP2PType = type;
  std::strcpy(t.m_strP2PClientID, client);
  std::strcpy(t.m_strP2PServerID, server);
  std::strcpy(t.m_strPeerAddress, peer);
  return t;
}

// Everything the service sends until it closes or `timeout` passes; `closed` tells which.
std::string read_for(int fd, bool* closed, std::chrono::milliseconds timeout = 3s) {
  std::string out;
  *closed = false;
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, static_cast<int>(timeout.count())) > 0) {
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) {
      *closed = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

class InfoService : public testing::Test {
 protected:
  void SetUp() override {
    setenv("DRAVON_ROOT", root_.path().c_str(), 1);
    ::mkdir((root_.path() + "/tmp").c_str(), 0755);
    SetTunnelInfoServiceSettings({4096, 300ms});
    TunnelInfoSource s;
    s.byPort = [](uint16_t port) {
      if (port == 80) return tunnel(1, "cli-1", "srv-80", "203.0.113.5:4000");
      if (port == 81) return tunnel(2, "cli-2", "srv-81", "203.0.113.6:4001");
      return TunnelInfo{};
    };
    s.list = [] {
      return std::vector<TunnelInfo>{tunnel(1, "cli-1", "srv-80", "203.0.113.5:4000"), tunnel(4, "cli-2", "srv-81", "")};
    };
    s.close = [this](const std::string& id) {
      std::lock_guard<std::mutex> lock(mutex_);
      removed_.push_back(id);
    };
    SetTunnelInfoSource(s);
    ASSERT_EQ(TunnelInfoService_Start(nullptr, "GW-SID"), 1);
  }
  void TearDown() override {
    TunnelInfoService_Stop();
    SetTunnelInfoSource({});
    SetTunnelInfoServiceSettings({});
    unsetenv("DRAVON_ROOT");
  }
  std::string socket_path() const { return root_ / "tmp/velmor.sock"; }
  // One connection, the given bytes, what comes back.
  std::string exchange(const std::string& bytes, bool* closed) {
    const int fd = unix_socket_conn(socket_path().c_str());
    EXPECT_GE(fd, 0);
    EXPECT_EQ(send_all(fd, bytes.data(), bytes.size()), 1);
    const std::string out = read_for(fd, closed);
    unix_socket_close(fd);
    return out;
  }

  dravon::test::TempRoot root_;
  std::mutex mutex_;
  std::vector<std::string> removed_;
};

TEST_F(InfoService, CommandsByteForByte) {
  struct Row {
    std::string request, reply;
  };
  const std::vector<Row> rows = {
      {R"({"Command":"GetP2PServerIDByPorts","Ports":[80,9001]})",
       R"({"80":["srv-80","203.0.113.5:4000"],"9001":["",""]})"},
      {R"({"Command":"GetP2PServerIDByPorts","Ports":[80,70000,81]})", R"({"80":["srv-80","203.0.113.5:4000"]})"},
      {R"({"Command":"GetP2PServerIDByPorts","Ports":[]})", "{}"},
      {R"({"Command":"RemoveTunnelByP2PServerID"})", R"({"Success":true})"},
      {R"({"Command":"RemoveTunnelByP2PServerID","P2PServerID":"srv-81"})", R"({"Success":true})"},
      {R"({"Command":"GetConnectedTunnelInfo"})",
       R"({"TunnelInfos":[{"m_nP2PType":1,"m_strP2PClientID":"cli-1","m_strP2PServerID":"srv-80","m_strPeerAddress":"203.0.113.5:4000"},)"
       R"({"m_nP2PType":4,"m_strP2PClientID":"cli-2","m_strP2PServerID":"srv-81","m_strPeerAddress":""}]})"},
  };
  for (const auto& r : rows) {
    bool closed = false;
    EXPECT_EQ(exchange(prefixed(r.request), &closed), prefixed(r.reply)) << r.request;
    EXPECT_TRUE(closed) << r.request;
  }
  EXPECT_EQ(prefixed(R"({"Success":true})").size(), 20u);
  std::lock_guard<std::mutex> lock(mutex_);
  EXPECT_EQ(removed_, std::vector<std::string>{"srv-81"});
}

TEST_F(InfoService, KeepAliveChainsRequests) {
  const std::string list = R"({"Command":"GetP2PServerIDByPorts","Ports":[81]})";
  const std::string answer = prefixed(R"({"81":["srv-81","203.0.113.6:4001"]})");
  bool closed = false;
  // keepAlive true, an unknown command (no reply, still open), then a last request without keepAlive.
  EXPECT_EQ(exchange(prefixed(R"({"Command":"GetP2PServerIDByPorts","Ports":[81],"keepAlive":true})") +
                         prefixed(R"({"Command":"Nothing","keepAlive":true})") + prefixed(list),
                     &closed),
            answer + answer);
  EXPECT_TRUE(closed);
  // An unknown command without keepAlive: no reply, closed.
  EXPECT_EQ(exchange(prefixed(R"({"Command":"Nothing"})") + prefixed(list), &closed), "");
  EXPECT_TRUE(closed);
}

TEST_F(InfoService, BadRequestsCloseWithoutReply) {
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"not json", prefixed("{oops")},
      {"prefix only", std::string("\x05\x00\x00\x00", 4)},
      {"short prefix", std::string("\x05\x00", 2)},
      {"above the cap", prefixed(std::string(4097, ' '))},
      {"4 GiB announced", std::string("\xff\xff\xff\xff", 4)},
      {"nothing at all", ""},
  };
  for (const auto& [what, bytes] : rows) {
    bool closed = false;
    EXPECT_EQ(exchange(bytes, &closed), "") << what;
    EXPECT_TRUE(closed) << what;
  }
}

TEST_F(InfoService, ClientWithoutBoundPathIsRefused) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, socket_path().c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string req = prefixed(R"({"Command":"GetConnectedTunnelInfo"})");
  send_all(fd, req.data(), req.size());
  bool closed = false;
  EXPECT_EQ(read_for(fd, &closed), "");
  EXPECT_TRUE(closed);
  ::close(fd);
}

TEST_F(InfoService, SocketFileModeAndAnotherUid) {
  struct stat st {};
  ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Open the way for user 65534 so that only the peer-credential check stands in between.
  ::chmod(root_.path().c_str(), 0755);
  ::chmod((root_ / "tmp").c_str(), 01777);
  ::chmod(socket_path().c_str(), 0666);
  sockaddr_un server{}, own{};
  server.sun_family = own.sun_family = AF_UNIX;
  std::strcpy(server.sun_path, socket_path().c_str());
  std::strcpy(own.sun_path, (root_ / "tmp/other-user").c_str());
  const std::string req = prefixed(R"({"Command":"GetConnectedTunnelInfo"})");
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own) != 0) ::_exit(11);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) ::_exit(12);
    // The service may close before the request is out: refused as well.
    if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) ::_exit(0);
    char buf[16];
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) ::_exit(14);
    ::_exit(::recv(fd, buf, sizeof buf, 0) <= 0 ? 0 : 15);  // closed (or reset) without a byte
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(InfoService, StopRemovesTheSocketAndBadPathFails) {
  TunnelInfoService_Stop();
  struct stat st {};
  EXPECT_NE(::lstat(socket_path().c_str(), &st), 0);
  EXPECT_EQ(TunnelInfoService_Start("/no/such/dir/x.sock", "GW"), 0);
  EXPECT_EQ(TunnelInfoService_Start("/tmp/other.sock", "GW"), 1);
  EXPECT_EQ(::lstat((root_ / "tmp/other.sock").c_str(), &st), 0);
}

}  // namespace
}  // namespace velmor
