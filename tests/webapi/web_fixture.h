// The ground of the web module's tests: the private bus with the platform stand-in, fake
// controller, automation and watchdog daemons answering as the real ones do, and a real Apache
// with mod_dravon in front of them. The server's children may write the board seam's record, and,
// when the platform runs as their user, the board's NVRAM files.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_daemons.h"
#include "gateway_env.h"
#include "web_server.h"

namespace dravon::test {

class WebFixture : public ::testing::Test {
 public:
  // How the platform stand-in runs: as the test's user (root in CI), as the user of the server's
  // children, or not at all. In the last two the board's NVRAM files belong to the children's user,
  // so that the children write them through the NVRAM library as the platform does.
  enum class PlatformRun { as_test_user, as_web_user, none };
  // What "command" of the controller answers to "{}".
  static constexpr const char* kUnknownCommandReply =
      "{\"control\":{},\"respcode\":101,\"respmsg\":\"Unknown Command\",\"x\":\"<b>&amp; %s \xc3\xa9\"}";
  static constexpr int kNoReply = -100;

  // `platform_conf` adds lines to the platform stand-in's settings.
  explicit WebFixture(PlatformRun platform = PlatformRun::as_test_user, const std::string& platform_conf = "");
  void SetUp() override {
    if (!kApacheLoadsOurModule) GTEST_SKIP() << "Apache cannot load a ThreadSanitizer build of the module";
  }

  // Starts the fakes (the automation daemon only `with_app`) and the web server; `extra_env` adds
  // module settings.
  void start(const std::vector<std::string>& extra_env = {}, bool with_app = true);
  std::string url(const std::string& path) const { return web_->url(path); }
  int port() const { return web_->port(); }
  std::string root(const std::string& board_path) const { return env_.root() / board_path; }
  // The command lines the platform stand-in was asked to run.
  std::vector<std::string> do_system_lines() const;
  // The same lines as the shell splits them: the words joined by blanks, " &" for a background run.
  std::vector<std::string> do_system_commands() const;
  // The messages of the newest `count` log records, joined, of `tag` (any when empty) and `level`
  // (any when 0).
  static std::string logged(const std::string& tag, int level = 0, int count = 400);
  // Stores a board setting from the test itself, its files left to the platform's user.
  void set_board_setting(const std::string& key, const std::string& value);
  // The body of a GET of "network.cgi?<query>".
  std::string network(const std::string& query) const { return curl({url("/network.cgi?" + query)}).body; }

  // A keyword's request, its exact reply, the command lines it has the platform run (as split by
  // do_system_commands) and board settings as they are afterwards.
  struct Row {
    std::string query;
    std::string body;
    std::vector<std::string> commands;
    std::map<std::string, std::string> settings = {};
  };
  void check(const std::vector<Row>& rows);

  void hand_board_store_to_web_user();
  void start_platform_as_web_user();

  GatewayEnv env_;
  Process platform_;  // the stand-in when it runs as the children's user
  std::optional<WebUser> platform_user_;  // owner of the NVRAM files, when not the test's user
  FakeDaemon sdk_{"com.dravon-tech.www.sdk"};
  FakeDaemon app_{"com.dravon-tech.www.app"};
  FakeDaemon watchdog_{"com.dravon-tech.www.sysguard", {"type='signal',interface='com.DravonTech.signal.update'"}};
  std::atomic<int> setall_answer_{1};       // kNoReply: none
  std::atomic<bool> firmware_version_{true};  // whether the watchdog answers "getfwver" ("1.90")
  std::unique_ptr<WebServer> web_;
};

}  // namespace dravon::test
