// apnsnotify as the automation daemon runs it, against `openssl s_server` on 127.0.0.1 with a test
// CA, a server certificate for localhost and the client certificate of the app's credential set.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "dravon/fileio.h"
#include "temp_dir.h"
#include "tls_peers.h"

namespace {

using connectors_test::messages;
using connectors_test::readLog;
using connectors_test::SilentListener;
using connectors_test::SServer;
using connectors_test::TestPki;

const std::string kToken = "0123456789abcdef0123456789ABCDEF00ff11ee22dd33cc44bb55aa66997788";
const std::string kTokenBytes(
    "\x01\x23\x45\x67\x89\xab\xcd\xef\x01\x23\x45\x67\x89\xab\xcd\xef"
    "\x00\xff\x11\xee\x22\xdd\x33\xcc\x44\xbb\x55\xaa\x66\x99\x77\x88",
    32);
const std::string kPassA = "4821", kPassB = "73915046";
const std::string kTokenRefused = "6 Device Token is to short or to long. Length without spaces should be 64 chars...\n";

// The frame the gateway must receive for `body` (already escaped as JSON).
std::string frame_for(const std::string& body) {
  const std::string payload = "{\"aps\":{\"alert\":{\"body\":\"" + body +
                              "\",\"action-loc-key\":\"\"},\"badge\":1,\"sound\":\"default\"},\"nfmt\":\"Dravon\","
                              "\"nver\":\"1\",\"uid\":\"\",\"action\":\"event.playback\",\"etype\":\"4\"}";
  return std::string("\x00\x00\x20", 3) + kTokenBytes + static_cast<char>(payload.size() >> 8) +
         static_cast<char>(payload.size() & 0xFF) + payload;
}

// One client key in the three forms the credential sets use, and the servers' certificates.
class ApnsPki {
 public:
  ApnsPki() : pki(dir.path()) {
    pki.makeCa("ca");
    pki.makeCa("otherca");
    pki.issue("server", "ca", "localhost", "DNS:localhost,IP:127.0.0.1");
    pki.issue("server-otherca", "otherca", "localhost", "DNS:localhost,IP:127.0.0.1", "server");
    pki.issue("server-othername", "ca", "gateway.invalid", "DNS:gateway.invalid", "server");
    pki.issue("client", "ca", "com.dravon.nivoLoom", "", "", true);
    connectors_test::openssl({"rsa", "-in", pki.key("client"), "-traditional", "-des3", "-passout", "pass:" + kPassA,
                              "-out", dir / "client-pkcs1-enc.key"});
    connectors_test::openssl({"pkcs8", "-topk8", "-v2", "des3", "-iter", "2048", "-in", pki.key("client"), "-passout",
                              "pass:" + kPassB, "-out", dir / "client-pkcs8-enc.key"});
  }
  dravon::test::TempDir dir{"apns-pki"};
  TestPki pki;
};

class ApnsNotify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki_ = new ApnsPki; }
  static void TearDownTestSuite() {
    delete pki_;
    pki_ = nullptr;
  }

  void SetUp() override {
    for (const char* d : {"/etc", "/mnt/DravonData/iosCert", "/tmp"}) ASSERT_TRUE(dravon::make_dirs(root_ / d));
    creds_ = root_ / "mnt/DravonData/pushCert";
    ASSERT_EQ(::mkdir(creds_.c_str(), 0700), 0);
    copy(pki().pem("ca"), root_ / "mnt/DravonData/iosCert/ca.pem");
    connectors_test::openssl({"rehash", root_ / "mnt/DravonData/iosCert"});
    // Row 1: PKCS#1 encrypted key (its certificate with CR LF line ends), row 5: PKCS#8 encrypted,
    // row 7 (shared by rows 8 and 9): PKCS#1 plain.
    std::string crlf;
    for (char c : dravon::read_file(pki().pem("client")).value_or("")) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    put("apns-cert-1.pem", crlf);
    copy(pki_->dir / "client-pkcs1-enc.key", creds_ + "/apns-key-1.pem");
    copy(pki().pem("client"), creds_ + "/apns-cert-5.pem");
    copy(pki_->dir / "client-pkcs8-enc.key", creds_ + "/apns-key-5.pem");
    copy(pki().pem("client"), creds_ + "/apns-cert-7.pem");
    copy(pki().key("client"), creds_ + "/apns-key-7.pem");
    put("apns-passphrase-A", kPassA + "\n");
    put("apns-passphrase-B", kPassB + "\n");
  }

  static const TestPki& pki() { return pki_->pki; }
  void put(const std::string& name, const std::string& text) {
    ASSERT_TRUE(dravon::write_file_atomic(creds_ + "/" + name, text, 0600));
  }
  static void copy(const std::string& from, const std::string& to) {
    ASSERT_TRUE(dravon::write_file_atomic(to, dravon::read_file(from).value_or(""), 0600));
  }
  void configure(int port, const std::string& extra = "") {
    ASSERT_TRUE(dravon::write_file_atomic(root_ / "etc/apnsnotify.conf",
                                          "gateway_host=localhost\ngateway_port=" + std::to_string(port) + "\n" + extra));
  }
  // Runs apnsnotify to its end; its exit status.
  int apnsnotify(const std::vector<std::string>& args) {
    std::vector<std::string> argv{APNSNOTIFY_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return dravon::test::run(argv, std::chrono::seconds(20)).exit_code;
  }
  std::vector<std::string> log() const { return messages(readLog(), "ApnsNotify"); }
  bool logged(const std::string& line) const {
    auto l = log();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  // A server that trusts the test CA for client certificates.
  std::unique_ptr<SServer> server(const std::string& cert = "server", std::vector<std::string> extra = {}) {
    std::vector<std::string> o{"-cert", pki().pem(cert), "-key", pki().key(cert), "-CAfile", pki().pem("ca"),
                               "-Verify", "1"};
    o.insert(o.end(), extra.begin(), extra.end());
    return std::make_unique<SServer>(o, root_ / "tmp/received");
  }

  static ApnsPki* pki_;
  dravon::test::TempRoot root_;
  std::string creds_;
};
ApnsPki* ApnsNotify::pki_ = nullptr;

TEST_F(ApnsNotify, FrameArrivesForEveryKeyFormAndBothArgumentForms) {
  const struct {
    const char* app_id;
    const char* key_form;
    bool encrypted;
  } rows[] = {
      {"me.quorv.enterprise.dravon.home-automation", "PKCS#1 encrypted, 4-digit pass phrase", true},
      {"com.marlesk.dravon.smarthome-product", "PKCS#8 encrypted, 8-digit pass phrase", true},
      {"com.dravon.newNivoLoom", "PKCS#1 plain (set 7)", false},
  };
  const std::string message = "Home => Door \"open\"";
  for (const auto& row : rows) {
    for (bool with_uuid : {true, false}) {
      SCOPED_TRACE(std::string(row.key_form) + (with_uuid ? ", 4 arguments" : ", 3 arguments"));
      ASSERT_TRUE(dravon::write_file_atomic(root_ / "dev/logmsg", ""));
      auto s = server();
      configure(s->port());
      std::vector<std::string> args{row.app_id, kToken};
      if (with_uuid) args.push_back("ABCDEFGHIJKLMNOPQRST");
      args.push_back(message);
      EXPECT_EQ(apnsnotify(args), 1);
      EXPECT_EQ(s->received(), frame_for("Home => Door \\\"open\\\""));
      EXPECT_EQ(logged("3 password_cb has been called\n"), row.encrypted);
      EXPECT_TRUE(logged("3 leave send_payload\n"));
      EXPECT_TRUE(logged("3 app_id " + std::string(row.app_id) + "\n"));
    }
  }
}

TEST_F(ApnsNotify, TokenWithBlanksAndALongMessage) {
  auto s = server();
  configure(s->port());
  std::string spaced;
  for (size_t i = 0; i < kToken.size(); i += 2) spaced += (i > 0 && i % 8 == 0 && i <= 48 ? " " : "") + kToken.substr(i, 2);
  ASSERT_EQ(spaced.size(), 70u);
  EXPECT_EQ(apnsnotify({"com.dravon.nivoLoom", spaced, std::string(104, 'm') + "cut here"}), 1);
  const std::string frame = s->received();
  EXPECT_EQ(frame, frame_for(std::string(104, 'm')));
  EXPECT_EQ(frame.size(), 292u);
  auto l = log();
  EXPECT_NE(std::find_if(l.begin(), l.end(), [](const std::string& m) { return m.rfind("4 message cut", 0) == 0; }),
            l.end());
}

TEST_F(ApnsNotify, RefusedBeforeAnyConnection) {
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string line;
    bool push_ends;  // pushMsg reaches its "leave" line
  } cases[] = {
      {"unknown app", {"com.marlesk.dravon.smarthome", kToken, "m"}, "6 app_id error.\n", true},
      {"case differs", {"com.dravon.nivoloom", kToken, "m"}, "6 app_id error.\n", true},
      {"token of 63 digits", {"com.dravon.nivoLoom", kToken.substr(1), "m"}, kTokenRefused, false},
      {"token with a character that is no hex digit", {"com.dravon.nivoLoom", "z" + kToken.substr(1), "m"},
       kTokenRefused, false},
      {"two arguments", {"com.dravon.nivoLoom", kToken}, "", false},
      {"five arguments", {"com.dravon.nivoLoom", kToken, "u", "m", "x"}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(dravon::write_file_atomic(root_ / "dev/logmsg", ""));
    SilentListener gateway;
    configure(gateway.port());
    EXPECT_EQ(apnsnotify(c.args), 1);
    EXPECT_EQ(gateway.connections(), 0);
    auto l = log();
    if (c.line.empty()) {
      ASSERT_GE(l.size(), 2u);
      EXPECT_EQ(l[1].rfind("6 argc number error", 0), 0u) << l[1];
    } else {
      EXPECT_TRUE(logged(c.line));
    }
    EXPECT_EQ(logged("3 leave pushMsg\n"), c.push_ends);
  }
}

TEST_F(ApnsNotify, WrongPassPhraseOrMissingFileSendsNothing) {
  SilentListener gateway;
  configure(gateway.port());
  put("apns-passphrase-B", "73915047");
  EXPECT_EQ(apnsnotify({"com.marlesk.dravon.smarthome-product", kToken, "m"}), 1);
  EXPECT_TRUE(logged("3 password_cb has been called\n"));
  EXPECT_TRUE(logged("6 Cannot use Private Key\n"));
  EXPECT_TRUE(logged("6 Could not allocate memory for SSL Connection\n"));
  EXPECT_FALSE(logged("3 leave send_payload\n"));

  ASSERT_TRUE(dravon::write_file_atomic(root_ / "dev/logmsg", ""));
  EXPECT_EQ(apnsnotify({"com.dabrel.myHome", kToken, "m"}), 1);
  EXPECT_TRUE(logged("6 cannot read credential file " + creds_ + "/apns-cert-10.pem\n"));
  EXPECT_EQ(gateway.connections(), 0);
  // No pass phrase is ever written to the log.
  for (const auto& line : log()) EXPECT_EQ(line.find("73915047"), std::string::npos) << line;
}

TEST_F(ApnsNotify, GatewayThatDoesNotVerifyGetsNothing) {
  for (const char* cert : {"server-otherca", "server-othername"}) {
    SCOPED_TRACE(cert);
    ASSERT_TRUE(dravon::write_file_atomic(root_ / "dev/logmsg", ""));
    auto s = server(cert);
    configure(s->port());
    EXPECT_EQ(apnsnotify({"com.dravon.nivoLoom", kToken, "m"}), 1);
    EXPECT_EQ(s->received(), "");
    EXPECT_TRUE(logged("6 Could not connect to SSL Server, err: -1\n"));
    EXPECT_TRUE(logged("6 SSL read problem, SSL_get_error(): 1\n"));
    auto l = log();
    EXPECT_NE(std::find_if(l.begin(), l.end(),
                           [](const std::string& m) { return m.find("certificate verify failed") != std::string::npos; }),
              l.end());
    EXPECT_TRUE(logged("6 Could not allocate memory for SSL Connection\n"));
  }
}

TEST_F(ApnsNotify, Tls10OnlyGatewayNeedsTheSetting) {
  const std::vector<std::string> tls10{"-tls1", "-cipher", "DEFAULT@SECLEVEL=0"};
  auto s = server("server", tls10);
  configure(s->port());
  EXPECT_EQ(apnsnotify({"com.dravon.nivoLoom", kToken, "m"}), 1);
  EXPECT_EQ(s->received(), "");
  EXPECT_TRUE(logged("6 Could not allocate memory for SSL Connection\n"));

  s = server("server", tls10);
  configure(s->port(), "tls_min_version=1.0\n");
  EXPECT_EQ(apnsnotify({"com.dravon.nivoLoom", kToken, "m"}), 1);
  EXPECT_EQ(s->received(), frame_for("m"));
}

TEST_F(ApnsNotify, SilentGatewayEndsTheRunAfterTheTimeOut) {
  SilentListener gateway;
  configure(gateway.port(), "timeout_s=1\n");
  EXPECT_EQ(apnsnotify({"com.dravon.nivoLoom", kToken, "m"}), 1);
  EXPECT_TRUE(logged("6 Could not connect to SSL Server, err: -1\n"));
  EXPECT_TRUE(logged("6 Could not allocate memory for SSL Connection\n"));
  EXPECT_EQ(gateway.connections(), 1);
}

}  // namespace
