// The JSON command API's envelope: what gets no reply, the exact reply texts (compact, sorted,
// ASCII-escaped), the uid as read, preconditions, unknown keywords, and secrets kept out of the log.
#include <algorithm>

#include "json_commands.h"
#include "service_fixture.h"

namespace sdktest {
namespace {

using JsonApi = ServiceTest;

TEST_F(JsonApi, RepliesToTheEnvelope) {
  const char* unknown = R"({"control":{"respcode":101,"respmsg":"Unknown Command","uid":0}})";
  const struct {
    const char* request;
    const char* reply;  // null: no reply at all
  } cases[] = {
      {"", nullptr},
      {"{", nullptr},
      {"not json at all", nullptr},
      {R"({"control":)", nullptr},
      {"{}", "{}"},
      {"[1,2]", "{}"},
      {R"({"other":{"uid":5}})", "{}"},
      {R"({"control":{"uid":0}})", unknown},
      {R"({"control":5})", unknown},
      {R"({"control":{"uid":0,"cmd":7}})", unknown},
      {R"({"control":{"cmd":"nosuch","uid":5}})",
       R"({"control":{"cmd":"nosuch","respcode":101,"respmsg":"Unknown Command","uid":5}})"},
      {R"({"control":{"cmd":"nosuch","uid":"258"}})",
       R"({"control":{"cmd":"nosuch","respcode":101,"respmsg":"Unknown Command","uid":0}})"},
      {R"({"control":{"cmd":"nosuch","uid":2.0}})",
       R"({"control":{"cmd":"nosuch","respcode":101,"respmsg":"Unknown Command","uid":0}})"},
      {R"({"control":{"cmd":"nosuch","uid":65793}})",
       R"({"control":{"cmd":"nosuch","respcode":101,"respmsg":"Unknown Command","uid":65793}})"},
      {R"({"control":{"cmd":"nosuch","uid":4294967295}})",
       R"({"control":{"cmd":"nosuch","respcode":101,"respmsg":"Unknown Command","uid":-1}})"},
      {"{\"control\":{\"cmd\":\"caf\xC3\xA9\",\"uid\":1}}",
       R"({"control":{"cmd":"caf\u00E9","respcode":101,"respmsg":"Unknown Command","uid":1}})"},
      // Keywords whose precondition fails, and an auxiliary-controller keyword without that controller.
      {R"({"control":{"cmd":"getswitch","uid":0}})",
       R"({"control":{"cmd":"getswitch","respcode":101,"respmsg":"Unknown Command","uid":0}})"},
      {R"({"control":{"cmd":"getassociate","uid":510,"associategroup":1}})",
       R"({"control":{"cmd":"getassociate","respcode":101,"respmsg":"Unknown Command","uid":510}})"},
      {R"({"control":{"cmd":"sysbtn1","uid":256}})",
       R"({"control":{"cmd":"sysbtn1","respcode":101,"respmsg":"Unknown Command","uid":256}})"},
      {R"({"control":{"cmd":"getdevice","uid":1280,"extra":[1,2]}})",
       R"({"control":{"cmd":"getdevice","respcode":100,"respmsg":"OK","uid":1280},"device":[]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    const auto reply = Reply(c.request);
    if (!c.reply) {
      EXPECT_FALSE(reply.has_value());
    } else {
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(*reply, c.reply);
    }
  }
}

TEST_F(JsonApi, TheKeywordTableIsComplete) {
  std::vector<std::string> all;
  for (size_t i = 0; i < kMainKeywordCount; ++i) all.push_back(kMainKeywords[i].keyword);
  for (size_t i = 0; i < kSystemKeywordCount; ++i) all.push_back(kSystemKeywords[i].keyword);
  EXPECT_EQ(all.size(), 117u);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a keyword is listed twice";
}

TEST_F(JsonApi, SecretsNeverReachTheLog) {
  MarkLog();
  Reply(R"({"control":{"cmd":"usercodeset","uid":258,"code1":7,"code2":3,"password":"s3cr3t-4711"}})");
  Reply(R"({"control":{"cmd":"adddevice","uid":768,"camera_password":"hunter2"}})");
  Reply(R"({"control":{"cmd":"usercodeput","password":"s3cr3t-4711)");  // cut: the parser fails there
  bool dumped = false;
  for (const auto& line : LoggedSinceMark()) {
    EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << line;
    EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    EXPECT_EQ(line.find("\"code1\":7"), std::string::npos) << line;
    dumped |= line.rfind("Dump JSON=", 0) == 0 && line.find("\"password\":\"***\"") != std::string::npos;
  }
  EXPECT_TRUE(dumped);
}

}  // namespace
}  // namespace sdktest
