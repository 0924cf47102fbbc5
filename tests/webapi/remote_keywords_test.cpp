// The remote-access, cloud-connection and partner keywords through a real Apache, on the board's
// bus policy: the platform stand-in, stand-ins of the cloud-connection process and of the Kelvanu
// client on the bus, the recorded command lines run through a shell against stand-in programs, and
// the real tunnel agent started by the platform stand-in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "dravon/fileio.h"
#include "dravon/nvram.h"
#include "process.h"
#include "standin_programs.h"
#include "web_fixture.h"

namespace dravon::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// A request value as a client sends it: encoded twice, as "network.cgi" decodes values twice.
std::string kw(const std::string& keyword, const std::string& value) {
  return keyword + "=" + url_encode(url_encode(value));
}

constexpr const char* kMac = "00:11:22:33:44:55";
const std::string kId20 = "ABCDEFGHIJ0123456789";

class RemoteKeywords : public WebFixture {
 protected:
  explicit RemoteKeywords(const std::string& platform_conf = std::string("mac.eth2.2=") + kMac + "\n")
      : WebFixture(PlatformRun::as_test_user, platform_conf) {
    using S = std::optional<std::string>;
    cloud_.on_string("com.DravonTech.socket.cmd", "command", [](const std::string& text) -> S {
      if (text == "sysinfo") return std::nullopt;  // an answer that never comes
      return "socket:" + text;
    });
    kelvanu_.on_string("com.DravonTech.Kelvanu.send433", "test", [](const std::string&) -> S { return "sent"; });
  }

  void SetUp() override {
    WebFixture::SetUp();
    if (IsSkipped()) return;
    cloud_.start();
    kelvanu_.start();
    start();
  }

  FakeDaemon cloud_{"com.dravon-tech.www.socket"};
  FakeDaemon kelvanu_{"com.dravon-tech.www.Kelvanu"};
};

TEST_F(RemoteKeywords, CloudConnection) {
  check({
      {"authcode=1", "socket:authcode<br>authcode done", {}},
      {"proctable=x", "socket:proctable<br>proctable done", {}},
      {"disconnect_nimbra=1", "socket:disconnect_nimbra<br>disconnect_nimbra done", {}},
      {"setsocketaddr=cloud.example", "cloud.example<br>setsocketaddr done", {}, {{"socketAddr", "cloud.example"}}},
      {"setsocketport=8443", "8443<br>setsocketport done", {}, {{"socketPort", "8443"}}},
      {"getsocketport=1", "8443<br>getsocketport done", {}},
      {"setsocketsec=1", "1<br>setsocketsec done", {}, {{"socketSec", "1"}}},
      {"getsocketsec=1", "1<br>getsocketsec done", {}},
      {"socketcommit=1", "socketcommit done", {"platform: restart nimbra"}},
      // The stored name, then its first IPv4 address when that is another text.
      {"setsocketaddr=localhost", "localhost<br>setsocketaddr done", {}},
      {"getsocketaddr=1", "localhost<br>127.0.0.1<br>getsocketaddr done", {}},
      {"setsocketaddr=127.0.0.1", "127.0.0.1<br>setsocketaddr done", {}},
      {"getsocketaddr=1", "127.0.0.1<br>getsocketaddr done", {}},
      {"setsocketaddr=", "<br>setsocketaddr done", {}},
      {"getsocketaddr=1", "<br>getsocketaddr done", {}},
  });
  EXPECT_THAT(cloud_.received("command"), ElementsAre("authcode", "proctable", "disconnect_nimbra"));
}

// The cloud-connection process that does not answer fails the query (after its 5 s).
TEST_F(RemoteKeywords, SilentCloudConnectionFails) {
  EXPECT_EQ(network("sysinfo=1"), "sysinfo failed");
  EXPECT_THAT(cloud_.received("command"), ElementsAre("sysinfo"));
}

TEST_F(RemoteKeywords, TunnelAccounts) {
  const std::string n63(63, 'u'), p63(63, 'p'), s63(63, 's');
  check({
      {kw("setp2pusername", n63), "setp2pusername done", {}, {{"TUTK_USERNAME", n63}}},
      {kw("setp2pusername", n63 + "x"), "username length > 63<br>setp2pusername failed", {}, {{"TUTK_USERNAME", n63}}},
      {"getp2pusername=1", n63 + "<br>getp2pusername done", {}},
      {kw("setp2ppwd", p63), "setp2ppwd done", {}, {{"TUTK_PASSWORD", p63}}},
      {kw("setp2ppwd", p63 + "x"), "password length > 63setp2ppwd failed", {}, {{"TUTK_PASSWORD", p63}}},
      {"getp2ppwd=1", p63 + "<br>getp2ppwd done", {}},
      {kw("setSUpwd", s63), "setSUpwd done", {}, {{"SU_PASSWORD", s63}}},
      {kw("setSUpwd", s63 + "x"), "password length > 63setSUpwd failed", {}, {{"SU_PASSWORD", s63}}},
      {"getSUpwd=1", s63 + "<br>getSUpwd done", {}},
      {"setp2pusername=", "setp2pusername done", {}, {{"TUTK_USERNAME", ""}}},
      {"p2paccountcommit=1", "p2paccountcommit done", {"platform: restartP2P"}},
  });
}

// Wrong lengths are refused before the running program is stopped; the empty identity clears the
// setting and stops it; peertunneld, which takes no options, gets an identity with a leading "-".
TEST_F(RemoteKeywords, TunnelIdentities) {
  set_board_setting("TUTK_USERNAME", "alice");
  set_board_setting("TUTK_PASSWORD", "pw 1");
  set_board_setting("SSID1", "Home Net");
  const std::string dash_id = "-" + kId20.substr(1);
  check({
      {kw("setTUTKuuid", kId20.substr(1)), "setTUTKuuid failed", {}, {{"TUTK_UUID", ""}}},
      {kw("setTUTKuuid", kId20 + "X"), "setTUTKuuid failed", {}, {{"TUTK_UUID", ""}}},
      {kw("setTUTKuuid", kId20), kId20 + "<br>setTUTKuuid done",
       {"killall peertunneld", "peertunneld " + kId20 + " alice pw 1 Home Net &"}, {{"TUTK_UUID", kId20}}},
      {"getTUTKuuid=1", kId20 + "<br>getTUTKuuid done", {}},
      {kw("setTUTKuuid", dash_id), dash_id + "<br>setTUTKuuid done",
       {"killall peertunneld", "peertunneld " + dash_id + " alice pw 1 Home Net &"}, {{"TUTK_UUID", dash_id}}},
      {"setTUTKuuid=", "setTUTKuuid done", {"killall peertunneld"}, {{"TUTK_UUID", ""}}},
      {kw("setVelmoruuid", kId20.substr(1)), "setVelmoruuid failed", {}, {{"UUID", ""}}},
      {kw("setVelmoruuid", kId20 + "X"), "setVelmoruuid failed", {}, {{"UUID", ""}}},
      {kw("setVelmoruuid", kId20), kId20 + "<br>setVelmoruuid done",
       {"killall velmorm2m", "velmorm2m -H " + kId20 + " rendezvous.dravon-tech.com -B -U alice -P pw 1 &"},
       {{"UUID", kId20}}},
      {"getVelmoruuid=1", kId20 + "<br>getVelmoruuid done", {}},
      {"setVelmoruuid=", "setVelmoruuid done", {"killall velmorm2m"}, {{"UUID", ""}}},
  });
}

TEST_F(RemoteKeywords, Partners) {
  set_board_setting("WifiMode", "AP");
  check({
      // Wrong lengths and a secret that would read as an option change nothing.
      {kw("setKelvanuSecret", "123456789"), "setKelvanuSecret failed", {}, {{"KelvanuSecret", ""}, {"WifiMode", "AP"}}},
      {kw("setKelvanuSecret", "12345678901"), "setKelvanuSecret failed", {}, {{"KelvanuSecret", ""}}},
      {kw("setKelvanuSecret", "-123456789"), "setKelvanuSecret failed", {}, {{"KelvanuSecret", ""}, {"WifiMode", "AP"}}},
      {kw("setKelvanuSecret", "1234567890"), "1234567890<br>setKelvanuSecret done",
       {"killall Kelvanu", std::string("Kelvanu ") + kMac + " 1234567890"},
       {{"KelvanuSecret", "1234567890"}, {"WifiMode", "OFF"}}},
      {"getKelvanuSecret=1", "1234567890<br>getKelvanuSecret done", {}},
      {"setKelvanuSecret=", "<br>setKelvanuSecret done", {"killall Kelvanu"}, {{"KelvanuSecret", ""}, {"WifiMode", "AP"}}},
      {kw("setmarleskuuid", "cam 1"), "cam 1<br>setmarleskuuid done", {"p2pproxyserver cam 1 &"}, {{"MarleskUuid", "cam 1"}}},
      {kw("setmarleskuuid", "-cam"), "setmarleskuuid failed", {}, {{"MarleskUuid", "cam 1"}}},
      {"getmarleskuuid=1", "cam 1<br>getmarleskuuid done", {}},
      {"setmarleskuuid=", "<br>setmarleskuuid done", {"killall p2pproxyserver"}, {{"MarleskUuid", ""}}},
      {"refreshZonthera=1", "refreshZonthera done", {}},
      {"test433=1", "test433 done", {}},
      {"test433=0", "test433 done", {}},
      {"test433=on", "test433 done", {}},
      {"test433=%2012abc", "test433 done", {}},
  });
  auto sent = kelvanu_.received("test");
  ASSERT_THAT(sent, SizeIs(4));
  const std::string& on = sent[0];
  const std::string& off = sent[1];
  EXPECT_EQ(sent[2], off);
  EXPECT_EQ(sent[3], on);
  // Six header bytes and 64 pairs of "7f,18" or "18,18"; the lists differ only in their 55th and
  // 56th pairs, which are swapped.
  auto fields = [](const std::string& list) {
    std::vector<std::string> out;
    std::istringstream in(list);
    for (std::string f; std::getline(in, f, ',');) out.push_back(f);
    return out;
  };
  auto a = fields(on), b = fields(off);
  ASSERT_THAT(a, SizeIs(134));
  ASSERT_THAT(b, SizeIs(134));
  EXPECT_EQ(on.substr(0, 17), "01,00,14,18,ff,18");
  for (size_t pair = 0; pair < 64; ++pair) {
    size_t i = 6 + 2 * pair;
    EXPECT_TRUE((a[i] == "7f" || a[i] == "18") && a[i + 1] == "18") << pair;
    size_t swapped = pair == 54 ? 55 : pair == 55 ? 54 : pair;
    EXPECT_EQ(a[i], b[6 + 2 * swapped]) << pair;
  }
  EXPECT_NE(on, off);
}

// Secrets set through the keywords appear in no log record of any process.
TEST_F(RemoteKeywords, SecretsAreNeverLogged) {
  for (const std::string& q : {kw("setp2pusername", "carol"), kw("setp2ppwd", "tunnel-secret"),
                               kw("setSUpwd", "super-secret"), kw("setKelvanuSecret", "kv-secret0"),
                               kw("setVelmoruuid", kId20), kw("setTUTKuuid", kId20), std::string("getp2ppwd=1"),
                               std::string("getSUpwd=1"), std::string("getKelvanuSecret=1"), std::string("p2paccountcommit=1")})
    EXPECT_THAT(network(q), HasSubstr(" done")) << q;
  std::string log = logged("", 0, 2048);
  for (const char* secret : {"tunnel-secret", "super-secret", "kv-secret0"})
    EXPECT_THAT(log, Not(HasSubstr(secret))) << secret;
}

// The recorded lines run by a shell against stand-ins that record their arguments: quotes,
// separators, substitutions and line feeds in every value arrive inside one argument, and nothing
// else runs.
class RemoteCommandLines : public RemoteKeywords {
 protected:
  RemoteCommandLines() : RemoteKeywords("mac.eth2.2=0'\";$(id)`id`|&\n") {}
};

TEST_F(RemoteCommandLines, RunAsOneArgumentPerValue) {
  const std::string marker = root("/tmp/injected");
  const std::string touch = "touch " + marker;
  const std::string user = "-u'\"; " + touch + "; $(" + touch + ") `" + touch + "` \\\n-x &";
  const std::string pass = "p'\"; " + touch + " | $(" + touch + ")\n`" + touch + "`";
  const std::string name = "N'; $(" + touch + ")\n";
  const std::string id = "'\";$(id)`id`\n|&<>*?~";  // 20 characters
  const std::string secret = "'\";$(x)`\n&";          // 10 characters
  const std::string proxy = "m'\"; " + touch + " $(" + touch + ") `" + touch + "`\n&";
  ASSERT_EQ(id.size(), 20u);
  ASSERT_EQ(secret.size(), 10u);
  set_board_setting("SSID1", name);
  set_board_setting("TUTK_USERNAME", user);
  set_board_setting("TUTK_PASSWORD", pass);
  for (const std::string& q : {kw("setTUTKuuid", id),
                               kw("setVelmoruuid", id), kw("setKelvanuSecret", secret), kw("setmarleskuuid", proxy)})
    EXPECT_THAT(network(q), HasSubstr(" done")) << q;

  StandinPrograms shell_tools(root("/shell-standins"), root("/shell-standins.record"));
  for (const char* program : {"killall", "peertunneld", "velmorm2m", "Kelvanu", "p2pproxyserver"})
    shell_tools.add(program);
  auto lines = do_system_lines();
  ASSERT_THAT(lines, SizeIs(7));
  for (size_t i = 0; i < lines.size(); ++i) {  // one at a time: lines ending in "&" record late
    shell_tools.run_shell(lines[i]);
    shell_tools.runs(i + 1);
  }
  const std::string mac = "0'\";$(id)`id`|&";
  EXPECT_THAT(shell_tools.runs(7),
              ElementsAre("killall <peertunneld>", "peertunneld <" + id + "> <" + user + "> <" + pass + "> <" + name + ">",
                          "killall <velmorm2m>",
                          "velmorm2m <-H> <" + id + "> <rendezvous.dravon-tech.com> <-B> <-U> <" + user + "> <-P> <" +
                              pass + ">",
                          "killall <Kelvanu>", "Kelvanu <" + mac + "> <" + secret + ">", "p2pproxyserver <" + proxy + ">"));
  struct stat st;
  EXPECT_NE(::stat(marker.c_str(), &st), 0) << "a value ran as a command";
}

// Without the platform and the partner processes: getters print "(null)", the identity and secret
// setters fail with nothing started or stopped, the empty values too, the queries fail.
TEST(RemoteKeywordsAlone, WithoutThePlatform) {
  if (!kApacheLoadsOurModule) GTEST_SKIP() << "Apache cannot load a ThreadSanitizer build of the module";
  struct NoPlatform : WebFixture {
    NoPlatform() : WebFixture(PlatformRun::none) {}
    void TestBody() override {}
  } ground;
  ground.start();
  ground.check({
      {"authcode=1", "authcode failed", {}},
      {"getsocketaddr=1", "(null)<br>getsocketaddr done", {}},
      // A set the platform does not confirm fails.
      {"setsocketport=1", "setsocketport failed", {}},
      {"getTUTKuuid=1", "(null)<br>getTUTKuuid done", {}},
      {kw("setTUTKuuid", kId20), "setTUTKuuid failed", {}},
      {kw("setVelmoruuid", kId20), "setVelmoruuid failed", {}},
      {kw("setKelvanuSecret", "1234567890"), "setKelvanuSecret failed", {}},
      {"setTUTKuuid=", "setTUTKuuid failed", {}},
      {"setVelmoruuid=", "setVelmoruuid failed", {}},
      {"setKelvanuSecret=", "setKelvanuSecret failed", {}},
      {"setmarleskuuid=cam", "setmarleskuuid failed", {}},
      {"refreshZonthera=1", "refreshZonthera done", {}},
      {"test433=1", "test433 done", {}},
  });
  EXPECT_THAT(ground.do_system_lines(), IsEmpty());
}

// The platform stand-in runs the recorded line of "setVelmoruuid" with the real tunnel agent, which
// gets exactly its arguments; the empty identity's line stops it.
class TunnelAgentStart : public RemoteKeywords {
 protected:
  static std::string programs_dir() {
    std::string agent = VELMORM2M;
    return agent.substr(0, agent.rfind('/'));
  }
  TunnelAgentStart() : RemoteKeywords("programs_dir=" + programs_dir() + "\n") {}
  ~TunnelAgentStart() override {
    if (!pid_.empty() && !agent_arguments(pid_).empty()) ::kill(std::stoi(pid_), SIGKILL);
  }
  void SetUp() override {
    WebFixture::SetUp();
    if (IsSkipped()) return;
    start({"DRAVON_WEB_RENDEZVOUS_HOST=127.0.0.1"});
  }

  // The agent's argument vector as the kernel holds it, empty when it is not running.
  static std::vector<std::string> agent_arguments(const std::string& pid) {
    std::ifstream in("/proc/" + pid + "/cmdline");
    std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    std::istringstream words(raw);
    for (std::string w; std::getline(words, w, '\0');) args.push_back(w);
    return args;
  }

  std::string pid_;  // the agent started by the test
};

TEST_F(TunnelAgentStart, RunsWithExactlyItsArgumentsAndStopsOnTheEmptyIdentity) {
  const std::string user = "a b'\"$(x)", pass = "-p;`x`";
  set_board_setting("TUTK_USERNAME", user);
  set_board_setting("TUTK_PASSWORD", pass);
  const std::string pid_file = root("/var/run/velmorm2m.pid");
  ::unlink(pid_file.c_str());
  EXPECT_EQ(network(kw("setVelmoruuid", kId20)), kId20 + "<br>setVelmoruuid done");
  ASSERT_TRUE(eventually([&] {
    pid_ = read_file(pid_file).value_or("");
    if (!pid_.empty() && pid_.back() == '\n') pid_.pop_back();
    return !pid_.empty();
  }));
  const std::string pid = pid_;
  EXPECT_THAT(agent_arguments(pid), ElementsAre("velmorm2m", "-H", kId20, "127.0.0.1", "-B", "-U", user, "-P", pass));

  EXPECT_EQ(network("setVelmoruuid="), "setVelmoruuid done");
  auto lines = do_system_lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "killall velmorm2m");
  // The board's killall, limited to this root's processes.
  StandinPrograms shell(root("/killall-bin"), root("/killall.record"));
  std::string killall = KILLALL_BIN;
  ASSERT_EQ(::symlink(killall.c_str(), root("/killall-bin/killall").c_str()), 0);
  EXPECT_EQ(shell.run_shell(lines.back()), 0);
  EXPECT_TRUE(eventually([&] { return agent_arguments(pid).empty(); }));
}

}  // namespace
}  // namespace dravon::test
