// The key exchange and the tunnel frames against answers computed without the kit (Python's
// hashlib and the openssl program, known-answers/): the kit as the initiating side and as the
// answering side must send the same packets byte for byte, arrive at the same key and IV, read the
// same frames back and refuse the bad ones with the same log lines.
#include <gtest/gtest.h>

#include <jansson.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base_packet.h"
#include "conn_tunnel.h"
#include "conn_tunnel_setup.h"
#include "hex.h"
#include "instance_param.h"
#include "kit_util.h"
#include "loop_fixture.h"
#include "recording_client.h"
#include "write_log.h"

namespace velmor {
namespace {

using test::RecordingClient;

struct Json {
  json_t* root = nullptr;
  ~Json() { json_decref(root); }
};

std::string text(const json_t* object, const char* key) {
  const json_t* v = json_object_get(object, key);
  return json_is_string(v) ? json_string_value(v) : "";
}
int64_t number(const json_t* object, const char* key) { return json_integer_value(json_object_get(object, key)); }
std::string bytes(const json_t* object, const char* key) {
  auto b = unhex(text(object, key));
  return std::string(b.begin(), b.end());
}
std::string hex_of(const std::string& s) { return tohex(reinterpret_cast<const uint8_t*>(s.data()), s.size()); }

const char* const kTags[] = {"[error]", "[warn]", "[info]", "[info1]"};
std::string log_line(const json_t* entry) {
  return std::string(kTags[number(entry, "level")]) + text(entry, "text") + "\n";
}

struct Delivered {
  CPacketDataHeader header;
  std::optional<std::string> payload;
};

// One side: the set-up on a recording transport, then the tunnel made of it.
struct Side {
  RecordingClient* transport = new RecordingClient;
  ConnTunnelClient* initiator = nullptr;
  ConnTunnelServer* answerer = nullptr;
  ConnTunnelPtr tunnel;
  uint8_t key[16] = {};
  uint8_t iv[16] = {};
  std::vector<Delivered> delivered;

  ~Side() {
    free_ConnTunnelClient(initiator);
    free_ConnTunnelServer(answerer);
  }
  static void data(void* self, const CPacketDataHeader* h, const uint8_t* p, size_t n) {
    Delivered d{*h, std::nullopt};
    if (p) d.payload = std::string(reinterpret_cast<const char*>(p), n);
    static_cast<Side*>(self)->delivered.push_back(d);
  }
  void take(ConnTunnelBase* setup) {
    std::memcpy(key, setup->key, 16);
    std::memcpy(iv, setup->cipher->iv, 16);
    tunnel.reset(alloc_ConnTunnel(setup->loop, setup));
    setDealWithPacketDataCB(tunnel.get(), data, this);
  }
  void receive(const std::string& b) {
    dealwithIncomingData(transport, reinterpret_cast<const uint8_t*>(b.data()), b.size());
  }
  std::string sent() {
    std::string s;
    s.swap(transport->sent);
    return s;
  }
};

class KnownAnswers : public test::Loop {
 protected:
  void SetUp() override {
    Loop::SetUp();
    const std::string dir = VELMOR_KNOWN_ANSWERS_DIR;
    answers_.root = json_loads(readFile(dir + "/known_answers.json").c_str(), 0, nullptr);
    ASSERT_NE(answers_.root, nullptr);
    const json_t* inputs = json_object_get(answers_.root, "inputs");
    ASSERT_EQ(std::stoul(text(inputs, "mask_word"), nullptr, 16), GetPacketMaskWord());
    Json host, client;
    host.root = json_loads(text(inputs, "host_json").c_str(), 0, nullptr);
    client.root = json_loads(text(inputs, "client_json").c_str(), 0, nullptr);
    ResetInstanceConfig();
    Host_parseJSONObject(host.root);
    Client_parseJSONObject(client.root);
    kx_ = json_object_get(answers_.root, "key_exchange");
    level_ = s_nP2PLogLevel.load();
    s_nP2PLogLevel = 3;
  }
  void TearDown() override {
    s_nP2PLogLevel = level_;
    ResetInstanceConfig();
    settle();
    Loop::TearDown();
  }
  P2PParamPtr params() {
    auto p = alloc_p2pparam();
    SetP2PClientParam(p.get(), "srv_p2pclient", "srv", "", "", "", "", "", "", "127.0.0.1", 9, "", 0);
    p->LocalIPs = std::vector<std::string>{};
    return p;
  }
  // The initiating side, its offer and the answer taken in.
  void initiate(Side& s) {
    s.initiator = alloc_ConnTunnelClient(&loop_, params());
    tryConnect(s.initiator, 60000, [](void* self, ConnTunnelClient* t, const uint8_t*) {
      auto* side = static_cast<Side*>(self);
      side->take(t);
      free_ConnTunnelClient(t);
      side->initiator = nullptr;
    }, nullptr, &s);
    testing::internal::CaptureStdout();
    ASSERT_EQ(onReliableClientReady(s.initiator, ReliableClientPtr(s.transport), kConnDirectTCP), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[info1][HandleConnNotifyHost] p2p client setup ok\n" +
                                                          log_line(json_object_get(json_object_get(kx_, "log"), "offer")));
    EXPECT_EQ(hex_of(s.sent()), text(kx_, "offer_packet"));
    testing::internal::CaptureStdout();
    s.receive(bytes(kx_, "answer_packet"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              log_line(json_object_get(json_object_get(kx_, "log"), "answer_received")));
    ASSERT_NE(s.tunnel, nullptr);
  }
  // The answering side, the offer taken in and its answer.
  void answer(Side& s) {
    s.answerer = alloc_ConnTunnelServer(&loop_, params(), nullptr, nullptr);
    tryListen(s.answerer, 60000, [](void* self, ConnTunnelServer* t) {
      auto* side = static_cast<Side*>(self);
      side->take(t);
      free_ConnTunnelServer(t);
      side->answerer = nullptr;
    }, nullptr, &s);
    ASSERT_EQ(onReliableClientReady(s.answerer, ReliableClientPtr(s.transport), kConnDirectTCP), 1);
    testing::internal::CaptureStdout();
    s.receive(bytes(kx_, "offer_packet"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              log_line(json_object_get(json_object_get(kx_, "log"), "answer_sent")));
    EXPECT_EQ(hex_of(s.sent()), text(kx_, "answer_packet"));
    ASSERT_NE(s.tunnel, nullptr);
  }
  void expect_keys(const Side& s) {
    EXPECT_EQ(tohex(s.key, 16), text(kx_, "K"));
    EXPECT_EQ(tohex(s.iv, 16), text(kx_, "IV"));
    uint8_t key[16], iv[16];
    MakeTunnelKey(number(kx_, "shared"), key);
    MakeTunnelIV(key, iv);
    EXPECT_EQ(tohex(key, 16), text(kx_, "K"));
    EXPECT_EQ(tohex(iv, 16), text(kx_, "IV"));
  }
  // Frames sent by `s` match the packets; the packets read by `s` give back the payloads.
  void expect_frames(Side& s) {
    const json_t* frames = json_object_get(answers_.root, "frames");
    for (size_t i = 0; i < json_array_size(frames); ++i) {
      const json_t* f = json_array_get(frames, i);
      SCOPED_TRACE(testing::Message() << "payload of " << number(f, "payload_len") << " bytes");
      CPacketDataHeader h{static_cast<uint32_t>(number(f, "request_id")), static_cast<int32_t>(number(f, "seq")),
                          static_cast<uint16_t>(number(f, "direction")), static_cast<uint16_t>(number(f, "from_port")),
                          static_cast<uint16_t>(number(f, "to_port")), 0};
      const std::string payload = bytes(f, "payload");
      SendRawDataByTunnel(s.tunnel.get(), h, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
      EXPECT_EQ(hex_of(s.sent()), text(f, "packet"));
      s.delivered.clear();
      s.receive(bytes(f, "packet"));
      ASSERT_EQ(s.delivered.size(), 1u);
      EXPECT_EQ(s.delivered[0].payload, payload);
      EXPECT_EQ(s.delivered[0].header.requestId, h.requestId);
      EXPECT_EQ(s.delivered[0].header.sequence, h.sequence);
      EXPECT_EQ(s.delivered[0].header.direction, h.direction);
      EXPECT_EQ(s.delivered[0].header.fromPort, h.fromPort);
      EXPECT_EQ(s.delivered[0].header.toPort, h.toPort);
    }
    const json_t* only = json_object_get(answers_.root, "header_only");
    s.delivered.clear();
    s.receive(bytes(only, "packet"));
    ASSERT_EQ(s.delivered.size(), 1u);
    EXPECT_EQ(s.delivered[0].payload, std::nullopt);
    EXPECT_EQ(s.delivered[0].header.requestId, 4u);
  }

  Json answers_;
  const json_t* kx_ = nullptr;
  int level_ = 0;
};

TEST_F(KnownAnswers, KitAsInitiatingSide) {
  Side s;
  initiate(s);
  expect_keys(s);
  expect_frames(s);
}

TEST_F(KnownAnswers, KitAsAnsweringSide) {
  Side s;
  answer(s);
  expect_keys(s);
  expect_frames(s);
}

TEST_F(KnownAnswers, RefusedFramesAreDroppedWithTheirLogLines) {
  Side s;
  answer(s);
  const json_t* refused = json_object_get(answers_.root, "refused");
  ASSERT_GT(json_array_size(refused), 0u);
  for (size_t i = 0; i < json_array_size(refused); ++i) {
    const json_t* r = json_array_get(refused, i);
    SCOPED_TRACE(text(r, "case"));
    testing::internal::CaptureStdout();
    s.receive(bytes(r, "packet"));
    const std::string out = testing::internal::GetCapturedStdout();
    const json_t* log = json_object_get(r, "log");
    if (json_is_array(log)) {
      std::string expected;
      for (size_t k = 0; k < json_array_size(log); ++k) expected += log_line(json_array_get(log, k));
      EXPECT_EQ(out, expected);
    } else {
      // Logged in the kit's own words, ending with the usual line.
      const std::string last = "[error][ConnTunnel][CheckP2PSocket] DePacketizeData error\n";
      ASSERT_GE(out.size(), last.size());
      EXPECT_EQ(out.substr(out.size() - last.size()), last);
    }
    EXPECT_TRUE(s.delivered.empty());
    EXPECT_EQ(s.transport->disconnects, 0);
  }
}

}  // namespace
}  // namespace velmor
