// peertunneld as the watchdog starts it, on the P2P library stand-in: start-up outcomes by the
// stand-in's settings, and sessions made with p2ptunnel-client.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dravon/fileio.h"
#include "process.h"
#include "temp_dir.h"
#include "tls_peers.h"

namespace {

using dravon::test::eventually;

const std::string kUid = "ABCDEFGHIJ0123456789";

class PeerTunnelProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dravon::make_dirs(root_ / "etc")); }

  void settings(const std::string& text) {
    ASSERT_TRUE(dravon::write_file_atomic(root_ / "etc/p2ptunnel.conf", text));
  }
  std::string standinLog() const { return dravon::read_file(root_ / "var/log/p2ptunnel.log").value_or(""); }
  size_t count(const std::string& text, const std::string& what) const {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  // Starts the server with the given credentials and waits until the stand-in listens.
  void serve(const std::string& password) {
    port_ = connectors_test::freePort();
    settings("listen_port=" + std::to_string(port_) + "\n");
    server_ = dravon::test::Process::start({PEERTUNNELD_BIN, kUid, "admin", password, "Living Room"}, {},
                                           root_ / "out");
    ASSERT_TRUE(eventually([&] { return standinLog().find("P2PTunnelServer_GetSessionInfo") != std::string::npos; }));
  }
  // One session: the result p2ptunnel-client printed last.
  std::string client(const std::vector<std::string>& args) {
    std::vector<std::string> argv{P2PTUNNEL_CLIENT_BIN, std::to_string(port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = dravon::test::run(argv).out;
    const size_t last = out.rfind("result ");
    return last == std::string::npos ? out : out.substr(last + 7, out.find('\n', last) - last - 7);
  }

  dravon::test::TempRoot root_;
  dravon::test::Process server_;
  int port_ = 0;
};

TEST_F(PeerTunnelProcess, StartUpOutcomes) {
  const std::string longer(64, 'x');
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string settings;
    int status;
    std::string line;
    bool library_called;
  } cases[] = {
      {"three arguments", {kUid, "admin", "pw"}, "", 0, "No UID input!!!\n", false},
      {"UID of 19 characters", {kUid.substr(1), "admin", "pw", "dev"}, "", 0,
       "The UID must be 20 characters, not 19!!!\n", false},
      {"user name over 63 characters", {kUid, longer, "pw", "dev"}, "", 0,
       "The user name must be at most 63 characters!!!\n", false},
      {"password over 63 characters", {kUid, "admin", longer, "dev"}, "", 0,
       "The password must be at most 63 characters!!!\n", false},
      {"device name over 63 characters", {kUid, "admin", "pw", longer}, "", 0,
       "The device name must be at most 63 characters!!!\n", false},
      {"initialisation fails", {kUid, "admin", "pw", "dev"}, "init_result=-3\n", 255,
       "P2PTunnelServerInitialize error[-3]!\n", true},
      {"fatal start", {kUid, "admin", "pw", "dev"}, "start_results=-2\n", 255, "P2PTunnelServer_Start error[-2]!\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    settings(c.settings);
    ::unlink((root_ / "var/log/p2ptunnel.log").c_str());
    std::vector<std::string> argv{PEERTUNNELD_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = dravon::test::run(argv);
    EXPECT_EQ(r.exit_code, c.status);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(!standinLog().empty(), c.library_called);
  }
  EXPECT_EQ(count(standinLog(), "P2PTunnelServer_Start("), 1u);
}

// Real time for one retry cycle: the retry comes 14 one-second sleeps after the first attempt.
TEST_F(PeerTunnelProcess, FatalResultOnTheFirstRetry) {
  settings("start_results=-41,-9\n");
  const auto r = dravon::test::run({PEERTUNNELD_BIN, kUid, "admin", "pw", "dev"}, std::chrono::seconds(30));
  EXPECT_EQ(r.exit_code, 255);
  const std::string expected =
      "No Internet, error[-41]!! Reconnect after 15sec...\n"
      "Call P2PTunnelServer_GetSessionInfo ret[0]\n"
      "P2PTunnelServer_Start error[-9]!\n";
  EXPECT_NE(r.out.find(expected), std::string::npos) << r.out;
  EXPECT_EQ(count(standinLog(), "P2PTunnelServer_Start("), 2u);
}

TEST_F(PeerTunnelProcess, SessionsAreDecidedByUserNameAndPassword) {
  // A leading "-" is a value like any other.
  const std::string password = "-Secret 1";
  serve(password);
  const std::string x64(64, 'x');
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string result;
  } cases[] = {
      {"the right pair", {"admin", password}, "0"},
      {"longer data with both fields right", {"admin", password, "--auth-len", "200"}, "0"},
      {"wrong password", {"admin", "-Secret 2"}, "-888"},
      {"wrong user name", {"root", password}, "-888"},
      {"case difference", {"Admin", password}, "-888"},
      {"trailing blank", {"admin", password + " "}, "-888"},
      {"no authentication data", {"--no-auth"}, "-777"},
      {"length 0", {"admin", password, "--auth-len", "0"}, "-777"},
      {"negative length", {"admin", password, "--auth-len", "-5"}, "-777"},
      {"short data", {"admin", password, "--auth-len", "100"}, "-777"},
      {"user field without NUL", {x64, password}, "-777"},
      {"password field without NUL", {"admin", x64}, "-777"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(client(c.args), c.result);
  }
  const std::string log = standinLog(), out = *dravon::read_file(root_ / "out");
  // The device name is set for every session, refused ones too; the buffer size for accepted ones.
  EXPECT_EQ(count(log, "IOTC_Set_Device_Name(\"Living Room\")"), std::size(cases));
  EXPECT_EQ(count(log, ", 5120000) = 0"), 2u);
  // The length and user name are printed for the sessions whose fields could be read.
  EXPECT_EQ(count(out, "  Auth data length = "), 6u);
  EXPECT_EQ(count(out, "  Auth data length = 128, user name = Admin\n"), 1u);
  EXPECT_EQ(out.find("Secret"), std::string::npos);
  EXPECT_EQ(log.find("Secret"), std::string::npos);
}

TEST_F(PeerTunnelProcess, EmptyPasswordRefusesEverySession) {
  serve("");
  EXPECT_EQ(client({"admin", ""}), "-888");
  EXPECT_EQ(client({"admin", "anything"}), "-888");
  EXPECT_EQ(client({"", ""}), "-888");
}

}  // namespace
