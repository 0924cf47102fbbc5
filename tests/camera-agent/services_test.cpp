// The further operations that run commands: the curl requests against a loopback HTTP server (the
// portal stub), their exact argument vectors through a fake curl, the date through a fake date, and
// the six killers through a fake killall.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services.h"
#include "tavlo_fixture.h"
#include "temp_dir.h"

namespace {

using Lines = std::vector<std::string>;
using tavlo_test::readLines;
using tavlo_test::readText;

// A loopback port that nothing listens on.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

class Services : public ::testing::Test {
 protected:
  Services() { std::filesystem::create_directories(bin_); }
  std::string url(int port, const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

  dravon::test::TempRoot root_;
  dravon::test::TempDir dir_{"tavlo-services"};
  std::string bin_ = dir_ / "bin";
};

TEST_F(Services, CurlRequestsAgainstAnHttpServer) {
  tavlo_test::PortalStub server(dir_.path(), dir_ / "none");
  const int closed = closedPort();

  EXPECT_TRUE(curlHead(url(server.port(), "/ok"), false));
  EXPECT_FALSE(curlHead(url(server.port(), "/missing"), false));
  EXPECT_FALSE(curlHead(url(closed, "/ok"), false));
  EXPECT_EQ(curlGet(url(server.port(), "/ok"), false), "hello\n");
  EXPECT_EQ(curlGet(url(closed, "/ok"), false), "");

  const std::string file = dir_ / "got";
  EXPECT_TRUE(curlToFile(url(server.port(), "/ok"), file, false));
  EXPECT_EQ(readText(file), "hello\n");
  EXPECT_FALSE(curlToFile(url(closed, "/ok"), dir_ / "never", false));
  // A file from an earlier download counts as present.
  EXPECT_TRUE(curlToFile(url(closed, "/ok"), file, false));
  EXPECT_EQ(server.requests(), (Lines{"HEAD /ok", "HEAD /missing", "GET /ok", "GET /ok"}));
}

TEST_F(Services, CurlCommandLines) {
  const std::string record = dir_ / "curl.args";
  tavlo_test::fakeTool(bin_, "curl", record, "echo 'HTTP/1.1 200 OK'");
  tavlo_test::PathPrefix path(bin_);
  const std::string quoted = "http://h/a?x='1'&y=$(id)";
  const std::string file = dir_ / "a file";

  EXPECT_TRUE(curlHead(quoted, true));
  EXPECT_EQ(curlGet(quoted, false), "HTTP/1.1 200 OK\n");
  curlToFile(quoted, file, true);
  EXPECT_EQ(readLines(record),
            (Lines{"--silent", "--connect-timeout", "7", "--max-time", "30", "--digest", "-I", quoted,  //
                   "--silent", "--connect-timeout", "7", "--max-time", "30", quoted,                    //
                   "--silent", "--connect-timeout", "7", "--max-time", "300", "--digest", quoted, "-o", file}));
}

TEST_F(Services, DateFromItsFirstLine) {
  tavlo_test::PathPrefix path(bin_);
  const struct {
    std::string output, date;
  } cases[] = {
      {"Thu Jan  1 00:00:00 UTC 2015\n", "Thu Jan  1 00:00:00 UTC 2015"},
      {"first\nsecond\n", "first"},
      {"no line end", "no line end"},
      {"", ""},
      {std::string(300, 'd') + "\n", std::string(255, 'd')},
  };
  for (const auto& c : cases) {
    tavlo_test::writeFile(dir_ / "date.out", c.output);
    tavlo_test::writeFile(bin_ + "/date", "#!/bin/sh\ncat '" + dir_ / "date.out" + "'\n", 0755);
    EXPECT_EQ(getDateByCommand(), c.date) << c.output;
  }
}

TEST_F(Services, Killers) {
  const std::string record = dir_ / "killall.args";
  tavlo_test::fakeTool(bin_, "killall", record);
  tavlo_test::PathPrefix path(bin_);
  tavlo_test::StdoutCapture out(dir_ / "out");
  for (void (*killer)() : {killAllWebsocketClients, killAllOpenvpns, killAllRtmpds, killAllAudioProxies,
                           killAllP2pPlus, killAllP2pPlusJingles})
    killer();
  out.stop();
  const Lines names{"ws-client", "openvpn", "rtmpd", "audio_proxy", "p2p_plus", "p2p_plus_jingle"};
  EXPECT_EQ(readLines(record), names);
  Lines printed;
  for (const auto& n : names) printed.push_back("killall " + n + " 1>/dev/null 2>&1");
  EXPECT_EQ(readLines(dir_ / "out"), printed);
}

}  // namespace
