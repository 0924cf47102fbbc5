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

}  // namespace
}  // namespace dravon::test
