// gcmnotify as the automation daemon runs it, against a loopback HTTPS server (https_stub.py) with a
// certificate from a test CA, which records every request.
#include <gtest/gtest.h>
#include <jansson.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "dravon/fileio.h"
#include "temp_dir.h"
#include "tls_peers.h"

namespace {

using connectors_test::messages;
using connectors_test::readLog;
using connectors_test::TestPki;

const std::string kKey3 = "AIzaSyTest-key-number-3_0123456789abcd";
const std::string kKey4 = "AIzaSyTest-key-number-4_0123456789abcd";

struct Request {
  std::string method, path, body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct JsonFree {
  void operator()(json_t* j) const { json_decref(j); }
};
using Json = std::unique_ptr<json_t, JsonFree>;

class GcmNotify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new dravon::test::TempDir("gcm-pki");
    TestPki pki(dir_->path());
    pki.makeCa("ca");
    pki.makeCa("otherca");
    pki.issue("server", "ca", "localhost", "DNS:localhost,IP:127.0.0.1");
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(dravon::make_dirs(root_ / "etc"));
    ASSERT_TRUE(dravon::make_dirs(root_ / "cert"));
    creds_ = root_ / "mnt/DravonData/pushCert";
    ASSERT_TRUE(dravon::make_dirs(creds_));
    ::chmod(creds_.c_str(), 0700);
    ASSERT_TRUE(dravon::write_file_atomic(creds_ + "/gcm-key-3", kKey3 + "\n", 0600));
    ASSERT_TRUE(dravon::write_file_atomic(creds_ + "/gcm-key-4", kKey4 + "\n", 0600));
    trust("ca");
  }

  // The CA file that the service's certificate is checked against.
  void trust(const std::string& ca) {
    ASSERT_TRUE(dravon::write_file_atomic(root_ / "cert/Equifax_Secure_CA.pem",
                                          dravon::read_file(dir_->path() + "/" + ca + ".pem").value_or("")));
  }

  // Starts the server with the answer in `pieces` and points the settings at it.
  void serve(const std::vector<std::string>& pieces, const std::string& extra = "") {
    std::vector<std::string> argv{"python3", HTTPS_STUB, "--cert", dir_->path() + "/server.pem", "--key",
                                  dir_->path() + "/server.key", "--port-file", root_ / "port", "--record",
                                  root_ / "requests"};
    for (const auto& p : pieces) argv.insert(argv.end(), {"--answer", p});
    stub_ = dravon::test::Process::start(argv);
    ASSERT_TRUE(dravon::test::eventually([&] { return dravon::read_file(root_ / "port").has_value(); },
                                         std::chrono::seconds(20)));
    const std::string port = *dravon::read_file(root_ / "port");
    ASSERT_TRUE(dravon::write_file_atomic(root_ / "etc/gcmnotify.conf",
                                          "send_url=https://localhost:" + port + "/gcm/send\n" + extra));
  }

  int gcmnotify(const std::vector<std::string>& args) {
    std::vector<std::string> argv{GCMNOTIFY_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return dravon::test::run(argv, std::chrono::seconds(20)).exit_code;
  }

  std::vector<Request> requests() const {
    std::vector<Request> out;
    const std::string text = dravon::read_file(root_ / "requests").value_or("");
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      Json j(json_loadb(text.data() + start, end - start, 0, nullptr));
      if (!j) continue;
      Request r{json_string_value(json_object_get(j.get(), "method")), json_string_value(json_object_get(j.get(), "path")),
                json_string_value(json_object_get(j.get(), "body")), {}};
      // The body came as Latin-1 text: back to its bytes.
      std::string bytes;
      for (size_t i = 0; i < r.body.size(); ++i) {
        const auto c = static_cast<unsigned char>(r.body[i]);
        if (c == 0xC2 || c == 0xC3) {
          bytes += static_cast<char>((c & 0x03) << 6 | (static_cast<unsigned char>(r.body[++i]) & 0x3F));
        } else {
          bytes += static_cast<char>(c);
        }
      }
      r.body = bytes;
      size_t i;
      json_t* h;
      json_array_foreach(json_object_get(j.get(), "headers"), i, h) {
        r.headers.emplace_back(json_string_value(json_array_get(h, 0)), json_string_value(json_array_get(h, 1)));
      }
      out.push_back(r);
    }
    return out;
  }

  std::vector<std::string> log() const { return messages(readLog(), "GCM"); }
  bool logged(const std::string& line) const {
    auto l = log();
    return std::find(l.begin(), l.end(), line) != l.end();
  }

  static dravon::test::TempDir* dir_;
  dravon::test::TempRoot root_;
  std::string creds_;
  dravon::test::Process stub_;
};
dravon::test::TempDir* GcmNotify::dir_ = nullptr;

// The index of header `name` in `r`, or -1.
int header_index(const Request& r, const std::string& name) {
  for (size_t i = 0; i < r.headers.size(); ++i)
    if (r.headers[i].first == name) return static_cast<int>(i);
  return -1;
}

TEST_F(GcmNotify, PostsTheBodyWithTheRowsKey) {
  serve({"{\"multicast_id\":5,", "\"success\":1,", "\"failure\":0}"});
  const std::string message = "Home => Door \"open\"\n\\ back";
  EXPECT_EQ(gcmnotify({"com.dravon.nivoLoom2", "APA91bRegId-_x", message}), 0);
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 1u);
  const Request& r = reqs[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/gcm/send");
  const int type = header_index(r, "Content-Type"), auth = header_index(r, "Authorization");
  ASSERT_GE(type, 0);
  ASSERT_GT(auth, type);
  EXPECT_EQ(r.headers[type].second, "application/json");
  EXPECT_EQ(r.headers[auth].second, "key=" + kKey3);
  EXPECT_EQ(r.headers[header_index(r, "Content-Length")].second, std::to_string(r.body.size()));

  // Compact JSON with the registration id and the message as sent.
  Json body(json_loads(r.body.c_str(), 0, nullptr));
  ASSERT_TRUE(body) << r.body;
  Json expected(json_pack("{s:[s],s:{s:i,s:s,s:[]}}", "registration_ids", "APA91bRegId-_x", "data", "type", 0,
                          "message", message.c_str(), "payload"));
  EXPECT_TRUE(json_equal(body.get(), expected.get())) << r.body;
  char* compact = json_dumps(body.get(), JSON_COMPACT | JSON_PRESERVE_ORDER);
  EXPECT_EQ(r.body, compact);
  std::free(compact);

  // The answer joined from its pieces; the API key nowhere in the log.
  const std::string answer = "{\"multicast_id\":5,\"success\":1,\"failure\":0}";
  EXPECT_TRUE(logged("3 s.len: " + std::to_string(answer.size()) + ", " + answer + ", res: 0\n"));
  EXPECT_TRUE(logged("3 curl_easy_strerror: No error\n"));
  EXPECT_TRUE(logged("3 leave gcmnotify\n"));
  for (const auto& line : readLog()) {
    EXPECT_EQ(line.msg.find("Test-key"), std::string::npos) << line.msg;
    if (line.tag == "GCM" && line.msg.rfind("enter", 0) == 0) {
      EXPECT_EQ(line.func, "gcmnotify");
    }
  }

  // "com.dravon.nivoLoom" has a key of its own.
  EXPECT_EQ(gcmnotify({"com.dravon.nivoLoom", "id", "m"}), 0);
  reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].headers[header_index(reqs[1], "Authorization")].second, "key=" + kKey4);
}

TEST_F(GcmNotify, TextThatIsNotUtf8IsLeftOutAndTheRequestStillSent) {
  serve({"{}"});
  EXPECT_EQ(gcmnotify({"com.dravon.nivoLoom2", "id", "bad \xff byte"}), 0);
  EXPECT_EQ(gcmnotify({"com.dravon.nivoLoom2", "bad \xc3", "fine"}), 0);
  auto reqs = requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].body, R"({"registration_ids":["id"],"data":{"type":0,"payload":[]}})");
  EXPECT_EQ(reqs[1].body, R"({"registration_ids":[],"data":{"type":0,"message":"fine","payload":[]}})");
}

TEST_F(GcmNotify, NothingSentForArgumentCountsUnknownAppsOrAMissingKey) {
  serve({"{}"});
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {"two arguments", {"com.dravon.nivoLoom2", "id"}, "6 argc number error.\n"},
      {"four arguments", {"com.dravon.nivoLoom2", "id", "m", "x"}, "6 argc number error.\n"},
      {"only in the APNs table", {"com.brevolt.smartlife", "id", "m"}, "6 app_id: com.brevolt.smartlife not found.\n"},
      {"trailing blank", {"com.dravon.nivoLoom2 ", "id", "m"}, "6 app_id: com.dravon.nivoLoom2  not found.\n"},
      {"key file missing", {"com.dabrel.myHome", "id", "m"}, "6 cannot read credential file " + creds_ + "/gcm-key-5\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ASSERT_TRUE(dravon::write_file_atomic(root_ / "dev/logmsg", ""));
    EXPECT_EQ(gcmnotify(c.args), 0);
    EXPECT_TRUE(logged(c.line));
    EXPECT_FALSE(logged("3 leave gcmnotify\n"));
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(GcmNotify, UnknownCaIsLoggedWithLibcurlsResult) {
  trust("otherca");
  serve({"{}"});
  EXPECT_EQ(gcmnotify({"com.dravon.nivoLoom2", "id", "m"}), 0);
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(logged("3 s.len: 0, , res: 60\n"));
  EXPECT_TRUE(logged("3 curl_easy_strerror: SSL peer certificate or SSH remote key was not OK\n"));
  EXPECT_TRUE(logged("3 leave gcmnotify\n"));
}

TEST_F(GcmNotify, SilentServiceEndsTheRunAfterTheTimeOut) {
  connectors_test::SilentListener service;
  ASSERT_TRUE(dravon::write_file_atomic(root_ / "etc/gcmnotify.conf", "send_url=https://localhost:" +
                                                                          std::to_string(service.port()) +
                                                                          "/gcm/send\ntimeout_s=1\n"));
  EXPECT_EQ(gcmnotify({"com.dravon.nivoLoom2", "id", "m"}), 0);
  EXPECT_TRUE(logged("3 s.len: 0, , res: 28\n"));
  EXPECT_TRUE(logged("3 leave gcmnotify\n"));
}

}  // namespace
