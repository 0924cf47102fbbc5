// The five handler names through a real Apache: relays to the controller and the automation
// daemon, methods, parameter reading of GET and POST bodies, and refused body sizes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dravon/fileio.h"
#include "web_fixture.h"

namespace dravon::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

class RequestHandlers : public WebFixture {
 protected:
  void SetUp() override {
    WebFixture::SetUp();
    if (!IsSkipped()) start();
  }
};

TEST_F(RequestHandlers, SdkCgiRelaysTheJsonParameterAndReturnsTheReplyByteForByte) {
  struct Case {
    std::vector<std::string> curl_args;
    int status;
    std::string body;
  };
  const Case cases[] = {
      // POST values are decoded twice: the braces arrive as braces.
      {{"--data-binary", "json=%257B%257D", url("/sdk.cgi")}, 200, kUnknownCommandReply},
      {{url("/sdk.cgi?json=%7B%7D")}, 200, kUnknownCommandReply},
      {{"-H", "Transfer-Encoding: chunked", "--data-binary", "json=%257B%257D", url("/sdk.cgi")}, 200,
       kUnknownCommandReply},
      // "+" stays a plus; an encoded "&" in a POST body separates pairs.
      {{"--data-binary", "json=a+b%26x=1", url("/sdk.cgi")}, 200, "reply:a+b"},
      // No "json", a malformed escape, a value the controller does not answer: an empty body.
      {{url("/sdk.cgi?other=1")}, 200, ""},
      {{"--data-binary", "json=%zz", url("/sdk.cgi")}, 200, ""},
      {{url("/sdk.cgi?json=x")}, 200, ""},
  };
  for (const auto& c : cases) {
    HttpReply reply = curl(c.curl_args);
    EXPECT_EQ(reply.status, c.status) << c.curl_args.front();
    if (c.status == 200) {
      EXPECT_EQ(reply.body, c.body) << c.curl_args.front();
    }
  }
  EXPECT_THAT(sdk_.received("command"), ElementsAre("{}", "{}", "{}", "a+b", "x"));
}

TEST_F(RequestHandlers, MethodsOtherThanTheHandlersOwnGet405) {
  const std::pair<const char*, const char*> cases[] = {
      {"PUT", "/sdk.cgi"}, {"DELETE", "/network.cgi"}, {"PUT", "/update.cgi"}, {"GET", "/send.dat"}, {"POST", "/get.dat"},
  };
  for (auto [method, path] : cases) EXPECT_EQ(curl({"-X", method, url(path)}).status, 405) << method << " " << path;
  EXPECT_TRUE(watchdog_.received("alive").empty());
}

TEST_F(RequestHandlers, AutomationDataGoesToAndComesFromTheAutomationDaemon) {
  HttpReply got = curl({url("/get.dat")});
  EXPECT_EQ(got.body, "{\"rooms\":[]}");

  // The daemon never answers "sendDat": the reply is empty once the call's time-out has passed.
  HttpReply sent = curl({"--data-binary", "json=%257B%2522rooms%2522%253A%255B%255D%257D", url("/send.dat")});
  EXPECT_EQ(sent.status, 200);
  EXPECT_THAT(sent.body, IsEmpty());
  EXPECT_THAT(app_.received("sendDat"), ElementsAre("{\"rooms\":[]}"));
}

TEST(RequestHandlersAlone, GetDatWithoutTheAutomationDaemonPrintsNull) {
  if (!kApacheLoadsOurModule) GTEST_SKIP() << "Apache cannot load a ThreadSanitizer build of the module";
  struct NoAutomation : WebFixture {
    void TestBody() override {}
  } ground;
  ground.start({}, false);
  EXPECT_EQ(curl({ground.url("/get.dat")}).body, "(null)");
}

TEST_F(RequestHandlers, BodiesAboveTheLimitAreRefusedBeforeTheyAreRead) {
  const std::string big(1024 * 1024 + 1, 'a');
  const std::string big_path = root("/big.txt");
  ASSERT_TRUE(write_file_atomic(big_path, "json=" + big));
  struct Case {
    std::vector<std::string> curl_args;
    int status;
  };
  const Case cases[] = {
      {{"--data-binary", "@" + big_path, url("/sdk.cgi")}, 413},
      {{"-H", "Transfer-Encoding: chunked", "--data-binary", "@" + big_path, url("/network.cgi")}, 413},
      // A length no body follows: refused at once, without waiting for the bytes.
      {{"-H", "Content-Length: 99999999999999", "-H", "Expect:", "--data-binary", "", url("/sdk.cgi")}, 413},
      {{"-H", "Content-Length: 4294967296", "-H", "Expect:", "--data-binary", "", url("/send.dat")}, 413},
  };
  for (const auto& c : cases) EXPECT_EQ(curl(c.curl_args).status, c.status) << c.curl_args.back();
  // The children are all still serving.
  EXPECT_EQ(curl({url("/sdk.cgi?json=%7B%7D")}).body, kUnknownCommandReply);
  EXPECT_THAT(sdk_.received("command"), ElementsAre("{}"));
}

// The controller takes JSON commands up to its setting "json_command_max" (64 KiB by default): the
// module sends none longer, so that they cannot fill the controller's bus queue.
class CommandLimit : public WebFixture {
 protected:
  // A command of exactly `length` bytes, which the fake controller echoes.
  static std::string command(size_t length) { return std::string(length, 'c'); }
  // The command as the "json" value of a POST body (encoded twice, as the module decodes twice).
  HttpReply post(const std::string& path, const std::string& json) {
    EXPECT_TRUE(write_file_atomic(root("/body.txt"), "json=" + url_encode(url_encode(json))));
    return curl({"--data-binary", "@" + root("/body.txt"), url(path)});
  }
};

TEST_F(CommandLimit, CommandsAboveTheControllersLimitAreRefusedUnsent) {
  struct Case {
    std::string conf;  // the controller's settings file; the module reads it when it starts
    size_t limit;
  };
  start();
  for (const Case& c : {Case{"", 64 * 1024}, Case{"system_port=/dev/ttyS1\njson_command_max=100\n", 100}}) {
    SCOPED_TRACE(c.limit);
    if (!c.conf.empty()) {
      web_.reset();
      ASSERT_TRUE(write_file_atomic(root("/etc/dravon-sdk.conf"), c.conf));
      web_ = std::make_unique<WebServer>(env_.root().path());
    }
    const size_t sent_before = sdk_.received("command").size();
    HttpReply fits = post("/sdk.cgi", command(c.limit));
    EXPECT_EQ(fits.status, 200);
    EXPECT_EQ(fits.body, "reply:" + command(c.limit));

    HttpReply longer = post("/sdk.cgi", command(c.limit + 1));
    EXPECT_EQ(longer.status, 413);
    EXPECT_EQ(longer.body, "JSON command refused: longer than the controller's " + std::to_string(c.limit) + " bytes\n");
    // The same command through network.cgi's "json" keyword fails the keyword.
    EXPECT_EQ(post("/network.cgi", command(c.limit + 1)).body, "json failed");
    EXPECT_EQ(post("/network.cgi", command(c.limit)).body, "reply:" + command(c.limit) + "<br>json done");

    auto received = sdk_.received("command");
    ASSERT_EQ(received.size(), sent_before + 2) << "only the commands within the limit reach the controller";
    EXPECT_EQ(received[sent_before].size(), c.limit);
    EXPECT_EQ(received[sent_before + 1].size(), c.limit);
  }
  EXPECT_NE(logged("apache", 6).find("JSON command of 101 bytes refused (the controller takes 100)"), std::string::npos);
}

}  // namespace
}  // namespace dravon::test
