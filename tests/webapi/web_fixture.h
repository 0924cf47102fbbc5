// The ground of the web module's tests: the private bus with the platform stand-in, fake
// controller, automation and watchdog daemons answering as the real ones do, and a real Apache
// with mod_dravon in front of them. The server's children may write the board seam's record.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "fake_daemons.h"
#include "gateway_env.h"
#include "web_server.h"

namespace dravon::test {

class WebFixture : public ::testing::Test {
 public:
  // What "command" of the controller answers to "{}".
  static constexpr const char* kUnknownCommandReply =
      "{\"control\":{},\"respcode\":101,\"respmsg\":\"Unknown Command\",\"x\":\"<b>&amp; %s \xc3\xa9\"}";
  static constexpr int kNoReply = -100;

  WebFixture();
  void SetUp() override {
    if (!kApacheLoadsOurModule) GTEST_SKIP() << "Apache cannot load a ThreadSanitizer build of the module";
  }

  // Starts the fakes (the automation daemon only `with_app`) and the web server; `extra_env` adds
  // module settings.
  void start(const std::vector<std::string>& extra_env = {}, bool with_app = true);
  std::string url(const std::string& path) const { return web_->url(path); }
  std::string root(const std::string& board_path) const { return env_.root() / board_path; }
  // The command lines the platform stand-in was asked to run.
  std::vector<std::string> do_system_lines() const;
  // The same lines as the shell splits them: the words joined by blanks, " &" for a background run.
  std::vector<std::string> do_system_commands() const;
  // The body of a GET of "network.cgi?<query>".
  std::string network(const std::string& query) const { return curl({url("/network.cgi?" + query)}).body; }

  GatewayEnv env_;
  FakeDaemon sdk_{"com.dravon-tech.www.sdk"};
  FakeDaemon app_{"com.dravon-tech.www.app"};
  FakeDaemon watchdog_{"com.dravon-tech.www.sysguard", {"type='signal',interface='com.DravonTech.signal.update'"}};
  std::atomic<int> setall_answer_{1};       // kNoReply: none
  std::atomic<bool> firmware_version_{true};  // whether the watchdog answers "getfwver" ("1.90")
  std::unique_ptr<WebServer> web_;
};

}  // namespace dravon::test
