// The LAN discovery responder on 127.0.0.1: requests encrypted and replies decrypted by the
// openssl command line (AES-128-CBC with the default key and IV, no padding), the no-reply cases,
// the notify callback, and a stop that needs no datagram and no clock tick.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "dravon/clock.h"
#include "lan_host.h"
#include "peer_run.h"
#include "process.h"
#include "temp_dir.h"
#include "udp_packet.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

std::string hex(const uint8_t* b, size_t n) {
  std::string s;
  char t[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, "%02x", b[i]);
    s += t;
  }
  return s;
}

std::mutex notes_mutex;
std::vector<std::string> notes;
void record_notify(CBonjour*, const char* message, const char* ip) {
  std::lock_guard<std::mutex> lock(notes_mutex);
  notes.push_back(std::string(message) + ip);
}

class Lan : public testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    dravon::Clock::install(&clock_);
    lanPort_ = velmor::test::free_udp_port();
    SetLanPort(lanPort_);
    {
      std::lock_guard<std::mutex> lock(notes_mutex);
      notes.clear();
    }
    host_ = alloc_CLanHost("GW-SID-0042");
    ASSERT_NE(host_, nullptr);
    P2PResultValue r;
    CLanHost_Start(&r, host_, record_notify);
    EXPECT_EQ(r.code, 0);
  }
  void TearDown() override {
    free_CLanHost(host_);
    SetLanPort(0);
    dravon::Clock::install(nullptr);
    for (int fd : sockets_) ::close(fd);
  }
  int sender(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << port;
    sockets_.push_back(fd);
    return fd;
  }
  // openssl enc over `in` (decrypt with -d); no padding either way.
  std::string openssl(const std::string& in, bool decrypt) {
    const std::string inPath = dir_ / "in.bin", outPath = dir_ / "out.bin";
    std::ofstream(inPath, std::ios::binary) << in;
    std::vector<std::string> argv = {"openssl", "enc", "-aes-128-cbc", "-nopad", "-K", hex(kDefaultLanKey, 16), "-iv",
                                     hex(kDefaultLanIniVector, 16), "-in", inPath, "-out", outPath};
    if (decrypt) argv.insert(argv.begin() + 2, "-d");
    EXPECT_EQ(dravon::test::run(argv).exit_code, 0);
    std::ifstream f(outPath, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // A datagram as the phone app makes it: total length, then the zero-padded text encrypted.
  std::string datagram(const std::string& text) {
    std::string padded = text;
    padded.resize((text.size() + 15) / 16 * 16, '\0');
    const uint32_t total = static_cast<uint32_t>(padded.size() + 4);
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(total >> (8 * i));
    return out + openssl(padded, false);
  }
  void send_to_lan(int fd, const std::string& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(lanPort_);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(bytes.size()));
  }
  // The next datagram within `wait`, with the port it came from; "" when none.
  std::string receive(int fd, uint16_t* from, std::chrono::milliseconds wait = 2s) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return "";
    char buf[2048];
    sockaddr_in src{};
    socklen_t len = sizeof src;
    const ssize_t n = ::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&src), &len);
    if (from) *from = ntohs(src.sin_port);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
  }
  // The reply's plaintext up to its padding, checked against its length prefix.
  std::string open_reply(const std::string& d) {
    if (d.size() < 20) return "<short>";
    const uint32_t total = static_cast<uint8_t>(d[0]) | static_cast<uint8_t>(d[1]) << 8 |
                           static_cast<uint8_t>(d[2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(d[3])) << 24;
    EXPECT_EQ(total, d.size());
    std::string plain = openssl(d.substr(4), true);
    return plain.substr(0, plain.find('\0'));
  }
  std::vector<std::string> notes_now() {
    std::lock_guard<std::mutex> lock(notes_mutex);
    return notes;
  }

  // 2019-03-03 09:05:07 UTC
  dravon::ManualClock clock_{std::chrono::system_clock::from_time_t(1551603907)};
  dravon::test::TempDir dir_{"lan"};
  uint16_t lanPort_ = 0;
  CLanHost* host_ = nullptr;
  std::vector<int> sockets_;
};

const std::string kReply = R"({"CmdID":"2","TimeStamp":"2019-03-03 09:07","Sid":"GW-SID-0042"})";

TEST_F(Lan, RequestGetsOneReplyFromTheLanPort) {
  const int fd = sender(40000);
  send_to_lan(fd, datagram(R"({"CmdID":"1","App":"phone"})"));
  uint16_t from = 0;
  const std::string reply = receive(fd, &from);
  EXPECT_EQ(from, lanPort_);
  EXPECT_EQ(open_reply(reply), kReply);
  EXPECT_EQ(receive(fd, nullptr, 300ms), "");  // exactly one
  EXPECT_EQ(notes_now(), std::vector<std::string>{"send host IP to 127.0.0.1"});
}

TEST_F(Lan, PlaintextFillingWholeBlocksAndTwoSenders) {
  const std::string whole = R"({"CmdID":"1","pad":"abcdefghij"})";  // 32 bytes: no zero after it
  ASSERT_EQ(whole.size() % 16, 0u);
  const int a = sender(0), b = sender(0);
  send_to_lan(a, datagram(whole));
  send_to_lan(b, datagram(R"({"CmdID":"1"})"));
  EXPECT_EQ(open_reply(receive(a, nullptr)), kReply);
  EXPECT_EQ(open_reply(receive(b, nullptr)), kReply);
}

TEST_F(Lan, NoReplyCases) {
  const int fd = sender(0);
  struct Row {
    const char* what;
    std::string bytes;
    bool notified;
  };
  const std::vector<Row> rows = {
      {"CmdID 10", datagram(R"({"CmdID":"10"})"), true},
      {"CmdID 2", datagram(R"({"CmdID":"2"})"), true},
      {"CmdID empty", datagram(R"({"CmdID":""})"), true},
      {"CmdID a number", datagram(R"({"CmdID":1})"), false},
      {"not JSON", datagram("CmdID=1"), false},
      {"an array", datagram(R"(["CmdID","1"])"), false},
      {"length not 16k+4", datagram(R"({"CmdID":"1"})").substr(0, 19), false},
      {"plain text", std::string(R"({"CmdID":"1"})") + std::string(7, ' '), false},
  };
  size_t expected = 0;
  for (const auto& r : rows) {
    send_to_lan(fd, r.bytes);
    EXPECT_EQ(receive(fd, nullptr, 300ms), "") << r.what;
    if (r.notified) ++expected;
    EXPECT_EQ(notes_now().size(), expected) << r.what;
  }
}

TEST_F(Lan, StopEndsTheThreadWithoutADatagramOrATick) {
  // The manual clock never moves, so only the cross-thread wake-up can end the loop.
  CLanHost_Stop(host_);
  host_->thread.join();
  const int fd = sender(0);
  send_to_lan(fd, datagram(R"({"CmdID":"1"})"));
  EXPECT_EQ(receive(fd, nullptr, 300ms), "");
}

TEST(LanReply, TimeStampShowsHourThenSeconds) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(LanDiscoveryReply("S", 1551603907), R"({"CmdID":"2","TimeStamp":"2019-03-03 09:07","Sid":"S"})");
  EXPECT_EQ(LanDiscoveryReply("S", 1546300799), R"({"CmdID":"2","TimeStamp":"2018-12-31 23:59","Sid":"S"})");
}

}  // namespace
}  // namespace velmor
