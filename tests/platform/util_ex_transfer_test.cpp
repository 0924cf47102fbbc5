// The transfer calls on real sockets in a network namespace of the test's own: requests refused
// before any network work, peers that accept and never answer (bounded by the time-outs), a
// transfer cut off mid-body, the RTP port, and the recorder against GStreamer's RTSP server (Basic
// and Digest, a wrong password, RTP sent by another host). Snapshots and uploads against Apache are
// tested through the controller (tests/controller/service/camera_media_test.cpp).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "dravon/fileio.h"
#include "gateway_env.h"
#include "loopback_netns.h"
#include "process.h"
#include "temp_dir.h"
#include "util_ex/transfer.h"

namespace {

constexpr int kTransferPort = 18090;
using SteadyClock = std::chrono::steady_clock;

class Transfer : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dravon::test::EnterLoopbackMulticastNetns());
    std::filesystem::create_directory(dir_.path() + "/out");
  }
  // The output folder holds nothing.
  bool Empty() const { return std::filesystem::is_empty(dir_.path() + "/out"); }
  std::string File() const { return dir_.path() + "/out/file"; }
  dravon::test::TempDir dir_;
};

// A listening socket on 127.0.0.1:port that accepts nothing (the kernel completes handshakes).
int Listen(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 8) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST_F(Transfer, RequestsRefusedBeforeAnyNetworkWork) {
  const std::string f = File();
  struct Case {
    const char* name;
    http_req r;
  };
  auto make = [&](int mode, const char* url, uint32_t duration = 2, uint16_t port = 30000, const char* file = nullptr) {
    http_req r;
    r.mode = mode;
    r.url = url;
    r.duration = duration;
    r.rtp_port = port;
    r.file = file ? file : f.c_str();
    return r;
  };
  const Case cases[] = {
      {"unknown mode", make(5, "http://127.0.0.1:1/x")},
      {"picture from a file address", make(HTTP_REQ_FILE, "file:///etc/passwd")},
      {"picture from an rtsp address", make(HTTP_REQ_FILE, "rtsp://127.0.0.1/x")},
      {"picture without host", make(HTTP_REQ_FILE, "http:///x")},
      {"picture without file", make(HTTP_REQ_FILE, "http://127.0.0.1:1/x", 2, 30000, "")},
      {"stream from an http address", make(HTTP_REQ_RTSP, "http://127.0.0.1/x")},
      {"stream address with a space", make(HTTP_REQ_RTSP, "rtsp://127.0.0.1/a b")},
      {"stream without port", make(HTTP_REQ_RTSP, "rtsp://127.0.0.1/x", 2, 0)},
      {"stream of no seconds", make(HTTP_REQ_RTSP, "rtsp://127.0.0.1/x", 0)},
      {"stream with a bad port", make(HTTP_REQ_RTSP, "rtsp://127.0.0.1:12ab/x")},
  };
  for (const auto& c : cases) EXPECT_EQ(http_request(&c.r), -1) << c.name;
  EXPECT_EQ(http_request(nullptr), -1);
  EXPECT_TRUE(Empty());
  for (const char* url : {"file:///tmp/x", "ftp://127.0.0.1/x", "gopher://127.0.0.1/", "", "http://"})
    EXPECT_EQ(http_upload(url, "/etc/hostname"), -1) << url;
  EXPECT_EQ(http_upload("http://127.0.0.1:1/x", "/nonexistent"), -1);
  EXPECT_EQ(http_upload("http://127.0.0.1:1/x", (dir_.path() + "/out").c_str()), -1);  // a folder
}

TEST_F(Transfer, SilentPeersEndWithinTheTimeOuts) {
  const int fd = Listen(kTransferPort);
  ASSERT_GE(fd, 0);
  const std::string http = "http://127.0.0.1:" + std::to_string(kTransferPort) + "/snap.jpg";
  const std::string rtsp = "rtsp://127.0.0.1:" + std::to_string(kTransferPort) + "/stream";
  const std::string f = File();
  http_req r;
  r.file = f.c_str();
  r.timeout_ms = 500;
  for (int mode : {HTTP_REQ_FILE, HTTP_REQ_RTSP}) {
    r.mode = mode;
    r.url = mode == HTTP_REQ_FILE ? http.c_str() : rtsp.c_str();
    r.duration = 30;
    r.rtp_port = rtp_port_get();
    const auto start = SteadyClock::now();
    EXPECT_EQ(http_request(&r), -1) << mode;
    EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(5)) << mode;
    EXPECT_TRUE(Empty()) << mode;
  }
  close(fd);
  // Nothing listening: refused at once.
  r.mode = HTTP_REQ_FILE;
  r.url = http.c_str();
  EXPECT_EQ(http_request(&r), -1);
  EXPECT_EQ(http_upload(http.c_str(), "/etc/hostname"), -1);
}

TEST_F(Transfer, CutOffOrOversizedPictureLeavesNoFile) {
  const int fd = Listen(kTransferPort);
  ASSERT_GE(fd, 0);
  const struct {
    const char* name;
    std::string answer;
    bool ok;
  } cases[] = {
      {"cut off", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n" + std::string(10, 'x'), false},
      {"announced over the cap", "HTTP/1.1 200 OK\r\nContent-Length: 2097153\r\nConnection: close\r\n\r\nxx", false},
      {"over the cap without a length", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(0x200001, 'x'),
       false},
      {"refused", "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\nConnection: close\r\n\r\nno", false},
      {"whole", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello", true},
  };
  for (const auto& c : cases) {
    std::thread peer([&] {
      const int conn = accept(fd, nullptr, nullptr);
      char buf[4096];
      (void)!recv(conn, buf, sizeof buf, 0);
      size_t off = 0;
      while (off < c.answer.size()) {
        const ssize_t n = send(conn, c.answer.data() + off, c.answer.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
      }
      close(conn);
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(kTransferPort) + "/snap.jpg";
    const std::string f = File();
    http_req r;
    r.mode = HTTP_REQ_FILE;
    r.url = url.c_str();
    r.file = f.c_str();
    r.timeout_ms = 3000;
    EXPECT_EQ(http_request(&r), c.ok ? 0 : -1) << c.name;
    peer.join();
    EXPECT_EQ(Empty(), !c.ok) << c.name;
  }
  close(fd);
}

TEST_F(Transfer, RtpPortIsEvenWithItsNeighbourFree) {
  for (int i = 0; i < 20; ++i) {
    const uint16_t port = rtp_port_get();
    ASSERT_NE(port, 0);
    EXPECT_EQ(port % 2, 0);
    for (uint16_t p : {port, static_cast<uint16_t>(port + 1)}) {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(p);
      EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << p;
      close(fd);
    }
  }
}

}  // namespace

namespace {

constexpr int kRtspPort = 18554;

// GStreamer's RTSP server (tests/support/rtsp_stream_server.py) with `auth` for user "cam".
class RtspServer {
 public:
  RtspServer(const std::string& folder, const std::string& auth) : out_(folder + "/rtsp-" + auth + ".out") {
    proc_ = dravon::test::Process::start({"/usr/bin/python3", dravon::test::source_dir() + "/tests/support/rtsp_stream_server.py",
                                          "--port", std::to_string(kRtspPort), "--user", "cam", "--password",
                                          "a-rather-long-stream-password", "--auth", auth},
                                         {}, out_);
    ready_ = dravon::test::eventually(
        [&] { return dravon::read_file(out_).value_or("").find("ready") != std::string::npos; },
        std::chrono::seconds(20));
  }
  ~RtspServer() { proc_.stop(); }
  bool ready() const { return ready_; }

 private:
  std::string out_;
  dravon::test::Process proc_;
  bool ready_ = false;
};

TEST_F(Transfer, RecordingAuthenticatesAndTakesRtpOnlyFromTheServer) {
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(kRtspPort) + "/stream";
  const std::string f = File();
  for (const char* auth : {"basic", "digest"}) {
    RtspServer server(dir_.path(), auth);
    ASSERT_TRUE(server.ready()) << auth;
    http_req r;
    r.mode = HTTP_REQ_RTSP;
    r.url = url.c_str();
    r.file = f.c_str();
    r.user = "cam";
    r.pass = "a-rather-long-stream-password-but-wrong";
    r.duration = 2;
    r.rtp_port = rtp_port_get();
    EXPECT_EQ(http_request(&r), -1) << auth;
    EXPECT_TRUE(Empty()) << auth;
    r.pass = "a-rather-long-stream-password";
    // Packets of another host (127.0.0.2) aimed at the RTP port while recording never reach the file.
    std::atomic<bool> stop{false};
    std::thread intruder([&] {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in from{};
      from.sin_family = AF_INET;
      from.sin_addr.s_addr = inet_addr("127.0.0.2");
      bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(r.rtp_port);
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const std::string packet = std::string("\x80\x60\x00\x01\0\0\0\0\0\0\0\0\x41", 13) + "INTRUDER";
      for (uint16_t seq = 0; !stop; ++seq) {
        sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      close(fd);
    });
    EXPECT_EQ(http_request(&r), 0) << auth;
    stop = true;
    intruder.join();
    const std::string clip = dravon::read_file(f).value_or("");
    // Annex-B from the first byte, the parameter sets of the SDP first.
    ASSERT_GE(clip.size(), 5u) << auth;
    EXPECT_EQ(clip.substr(0, 4), std::string("\0\0\0\1", 4)) << auth;
    EXPECT_EQ(clip[4] & 0x1F, 7) << auth;
    EXPECT_EQ(clip.find("INTRUDER"), std::string::npos) << auth;
    std::filesystem::remove(f);
  }
}

}  // namespace
