// The demo's web server as scripts/web-server starts it: only requests whose Host names the gateway
// (127.0.0.1, localhost, the names and addresses of DRAVON_WEB_HOSTS) are served, so that a page
// elsewhere cannot reach the API through a name that an attacker points at this address.
#include <gtest/gtest.h>

#include <string>

#include "web_fixture.h"

namespace dravon::test {
namespace {

class WebServerScript : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    if (IsSkipped()) return;
    sdk_.start();
    watchdog_.start();
  }
  // Starts the script with `hosts` as DRAVON_WEB_HOSTS; whether the server came up.
  bool start_script(const std::string& hosts) {
    port_ = free_port();
    server_ = Process::start({WEB_SERVER_SCRIPT, BUILD_DIR, "127.0.0.1:" + std::to_string(port_)},
                             {"DRAVON_WEB_HOSTS=" + hosts});
    return eventually([&] { return curl({"--max-time", "1", base() + "/"}).status != 0; }, std::chrono::seconds(10));
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  HttpReply ask_as(const std::string& host) {
    return curl({"-H", "Host: " + host, base() + "/sdk.cgi?json=%7B%7D"});
  }

  int port_ = 0;
  Process server_;
};

TEST_F(WebServerScript, AnswersOnlyHostsThatNameTheGateway) {
  ASSERT_TRUE(start_script("gateway.lan  192.168.1.20"));
  const std::string p = ":" + std::to_string(port_);
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"127.0.0.1" + p, 200},      {"localhost" + p, 200},        {"LocalHost", 200},
      {"gateway.lan" + p, 200},    {"GATEWAY.LAN", 200},          {"192.168.1.20" + p, 200},
      // Names an attacker controls, the gateway's names inside them, other addresses.
      {"evil.example" + p, 400},   {"gateway.lan.evil.example", 400}, {"localhost.evil.example", 400},
      {"127.0.0.2" + p, 400},      {"192.168.1.2", 400},
  };
  for (const auto& c : cases) {
    const HttpReply reply = ask_as(c.host);
    EXPECT_EQ(reply.status, c.status) << c.host;
    if (c.status == 200) {
      EXPECT_EQ(reply.body, kUnknownCommandReply) << c.host;
    }
  }
  EXPECT_EQ(sdk_.received("command").size(), 6u) << "refused requests never reach the controller";
}

// A setting that could add to the server's configuration stops the script with one line.
TEST_F(WebServerScript, RefusesHostSettingsThatAreNoNameOrAddress) {
  for (const std::string hosts : {"gw.lan\nInclude /etc/passwd", "*.lan", "gw.lan;x", "-x", "gw.lan}"}) {
    const RunResult r = run({"env", "DRAVON_WEB_HOSTS=" + hosts, "bash", "-c", "exec \"$0\" \"$@\" 2>&1",
                             WEB_SERVER_SCRIPT, BUILD_DIR, "127.0.0.1:" + std::to_string(free_port())});
    EXPECT_EQ(r.exit_code, 2) << hosts;
    EXPECT_NE(r.out.find("scripts/web-server: DRAVON_WEB_HOSTS: "), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace dravon::test
