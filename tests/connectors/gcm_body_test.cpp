// gcmnotify's request body and the joining of the answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "gcm_send.h"

namespace {

std::string compact(json_t* j) {
  char* text = json_dumps(j, JSON_COMPACT);
  std::string out = text ? text : "";
  std::free(text);
  json_decref(j);
  return out;
}

TEST(GcmSendBody, CompactTextWithEscapes) {
  const struct {
    std::string devId, message, body;
  } cases[] = {
      {"", "", R"({"registration_ids":[""],"data":{"type":0,"message":"","payload":[]}})"},
      {"APA91b-x_Y", "Home => Door \"open\"\n\\ok",
       R"({"registration_ids":["APA91b-x_Y"],"data":{"type":0,"message":"Home => Door \"open\"\n\\ok","payload":[]}})"},
      {"id", "Küche", "{\"registration_ids\":[\"id\"],\"data\":{\"type\":0,\"message\":\"Küche\",\"payload\":[]}}"},
      // Text that is not UTF-8 is refused by the JSON library and left out.
      {"id", "bad \xff byte", R"({"registration_ids":["id"],"data":{"type":0,"payload":[]}})"},
      {"bad \xc3", "m", R"({"registration_ids":[],"data":{"type":0,"message":"m","payload":[]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(compact(gcm::gcm_send_body(c.devId.c_str(), c.message.c_str())), c.body);
  }
}

TEST(GcmResponse, PiecesAreJoinedInOrder) {
  gcm::GcmResponse s;
  gcm::init_response(&s);
  EXPECT_EQ(s.len, 0u);
  EXPECT_STREQ(s.data.c_str(), "");
  char a[] = "{\"multicast_id\":", b[] = "1,", c[] = "\"success\":1}";
  EXPECT_EQ(gcm::writefunc(a, 1, sizeof a - 1, &s), sizeof a - 1);
  EXPECT_EQ(gcm::writefunc(b, 2, 1, &s), 2u);
  EXPECT_EQ(gcm::writefunc(c, 1, 0, &s), 0u);
  EXPECT_EQ(gcm::writefunc(c, 1, sizeof c - 1, &s), sizeof c - 1);
  EXPECT_EQ(s.len, sizeof a - 1 + 2 + sizeof c - 1);
  EXPECT_STREQ(s.data.c_str(), "{\"multicast_id\":1,\"success\":1}");
  EXPECT_EQ(s.data.size(), s.len);
}

}  // namespace
