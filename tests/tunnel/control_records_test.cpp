// Control-link records byte for byte, and the instance settings read from host.json and client.json.
#include <gtest/gtest.h>

#include <cstring>
#include <jansson.h>

#include "control_records.h"
#include "instance_param.h"

namespace velmor {
namespace {

std::string bytes_at(const uint8_t* r, size_t off, size_t n) { return std::string(reinterpret_cast<const char*>(r) + off, n); }

TEST(ControlRecords, HostNicAnswerLayout) {
  NicInfo in = UnpackNicInfo(PackNicInfo({"", "4.1.2", "S1", 2, 15, 9000}).data(), kNicInfoSize);
  NicInfo answer{"HOSTSID", kKitVersion, in.connClientId, 1, 15, 0};
  auto r = PackNicInfo(answer);
  EXPECT_EQ(bytes_at(r.data(), 0, 8), std::string("HOSTSID\0", 8));
  EXPECT_EQ(bytes_at(r.data(), 128, 6), std::string("4.1.2\0", 6));
  EXPECT_EQ(bytes_at(r.data(), 255, 3), std::string("S1\0", 3));
  EXPECT_EQ(bytes_at(r.data(), 512, 12), std::string("\1\0\0\0\x0f\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(in.timeout, 9000u);
  EXPECT_EQ(in.ipCount, 2u);
}

TEST(ControlRecords, ConnectResultIsTheIdAndZeros) {
  auto r = PackConnectResult("S1");
  EXPECT_EQ(r.size(), 772u);
  EXPECT_EQ(bytes_at(r.data(), 0, 3), std::string("S1\0", 3));
  for (size_t i = 2; i < r.size(); ++i) ASSERT_EQ(r[i], 0) << i;
  EXPECT_EQ(UnpackConnectResult(r.data(), r.size()), "S1");
}

TEST(ControlRecords, TextFieldsFullWidthShortAndLongRecords) {
  uint8_t list[kServerAddressListSize] = {};
  std::memcpy(list, "10.0.0.1", 8);
  std::memset(list + 32, 'a', 32);  // no NUL in the field
  std::memcpy(list + 64, "shunt", 5);
  auto parsed = UnpackServerAddressList(list, sizeof list);
  EXPECT_EQ(parsed.address[0], "10.0.0.1");
  EXPECT_EQ(parsed.address[1], std::string(32, 'a'));
  EXPECT_EQ(parsed.address[2], "shunt");
  // Short records read as if padded with zeros; longer ones are cut.
  EXPECT_EQ(UnpackServerAddressList(list, 66).address[2], "sh");
  EXPECT_EQ(UnpackServerAddressList(list, 3).address[0], "10.");
  EXPECT_EQ(UnpackServerAddressList(nullptr, 0).address[4], "");
  // A text longer than its field is cut to the field.
  auto packed = PackServerAddressList({{std::string(40, 'z'), "b", "c", "d", "e"}});
  EXPECT_EQ(bytes_at(packed.data(), 0, 33), std::string(32, 'z') + "b");
}

TEST(ControlRecords, RequestAndNotificationOffsets) {
  auto q = PackConnectRequest({"HOST", "HOST_ctok_T#001", "TOKEN", "1.2.3.4", 443});
  EXPECT_EQ(q.size(), 802u);
  EXPECT_EQ(bytes_at(q.data(), 256, 2), std::string(2, '\0'));
  EXPECT_EQ(bytes_at(q.data(), 258, 4), "HOST");
  EXPECT_EQ(bytes_at(q.data(), 513, 5), "TOKEN");
  EXPECT_EQ(bytes_at(q.data(), 768, 7), "1.2.3.4");
  EXPECT_EQ(bytes_at(q.data(), 800, 2), "\xbb\x01");
  auto back = UnpackConnectRequest(q.data(), q.size());
  EXPECT_EQ(back.connClientId, "HOST_ctok_T#001");
  EXPECT_EQ(back.relayPort, 443);

  ConnectNotification n;
  n.connClientId = "C9";
  n.servers.address = {"a1", "a2", "a3", "a4", "a5"};
  n.relayIP = "9.9.9.9";
  n.relayPort = 0x1234;
  auto r = PackConnectNotification(n);
  EXPECT_EQ(r.size(), 706u);
  EXPECT_EQ(bytes_at(r.data(), 257, 2), "C9");
  EXPECT_EQ(bytes_at(r.data(), 512 + 4 * 32, 2), "a5");
  EXPECT_EQ(bytes_at(r.data(), 672, 7), "9.9.9.9");
  EXPECT_EQ(bytes_at(r.data(), 704, 2), "\x34\x12");
  auto m = UnpackConnectNotification(r.data(), r.size());
  EXPECT_EQ(m.servers.address[0], "a1");
  EXPECT_EQ(m.relayPort, 0x1234);
}

TEST(ControlRecords, StreamChoiceFollowsThePeersMajorVersion) {
  EXPECT_TRUE(PeerUsesKCP("4.1.2"));
  EXPECT_TRUE(PeerUsesKCP("10.0"));
  EXPECT_FALSE(PeerUsesKCP("3.9.9"));
  EXPECT_FALSE(PeerUsesKCP(""));
}

struct Json {
  explicit Json(const char* text) : root(json_loads(text, 0, nullptr)) {}
  ~Json() { json_decref(root); }
  json_t* root;
};

class InstanceConfig : public testing::Test {
 protected:
  void SetUp() override { ResetInstanceConfig(); }
  void TearDown() override { ResetInstanceConfig(); }
};

TEST_F(InstanceConfig, ConnectionTypeSettingAndItsPrecedenceOverFiles) {
  EXPECT_EQ(Config_GetP2PConnectionTypeConfig(), 15u);
  Json file31(R"({"P2PProxy":{"P2PConnectionTypeConfig":"31","G":"0","P":"0","a":"0"}})");
  EXPECT_EQ(Host_parseJSONObject(file31.root), 1);
  EXPECT_EQ(Config_GetP2PConnectionTypeConfig(), 31u);  // no range check on the file path
  EXPECT_EQ(Config_SetP2PConnectionTypeConfig(16), 0);
  EXPECT_EQ(Config_SetP2PConnectionTypeConfig(-1), 0);
  EXPECT_EQ(Config_GetP2PConnectionTypeConfig(), 31u);
  EXPECT_EQ(Config_SetP2PConnectionTypeConfig(8), 1);
  Json file15(R"({"P2PProxy":{"P2PConnectionTypeConfig":"15"}})");
  Host_parseJSONObject(file15.root);
  EXPECT_EQ(Config_GetP2PConnectionTypeConfig(), 8u);
  EXPECT_EQ(Config_SetP2PConnectionTypeConfig(0), 1);
  EXPECT_EQ(Config_GetP2PConnectionTypeConfig(), 0u);
}

TEST_F(InstanceConfig, FixedValuesAreUnsignedDecimalsKeptBitForBit) {
  Json host(R"({"P2PProxy":{"G":"0","P":"2147483659","a":"18446744073709551615"}})");
  Host_parseJSONObject(host.root);
  int64_t G, P, a;
  Host_GetFixedKey(&G, &P, &a);
  EXPECT_EQ(G, 0);
  EXPECT_EQ(P, 2147483659);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(Config_GetP2PConnectionTypeConfig(), 0u);  // a missing key reads 0

  Json client(R"({"P2PProxy":{"P2PConnectionTypeConfig":"5","b":"77"},"ConnClient":"ABCDEFGH-IJKL-MNOP-QRST-UVWXYZABCDEF"})");
  EXPECT_FALSE(Client_GetConnClientTokenRef().has_value());
  Client_parseJSONObject(client.root);
  EXPECT_EQ(Client_GetInt64b(), 77);
  EXPECT_EQ(Config_GetP2PConnectionTypeConfig(), 5u);
  EXPECT_EQ(Client_GetConnClientTokenRef().value_or(""), "ABCDEFGH-IJKL-MNOP-QRST-UVWXYZABCDEF");

  Json broken(R"({"P2PProxy":{"G":7,"P":null}})");  // non-text values read 0
  Host_parseJSONObject(broken.root);
  Host_GetFixedKey(&G, &P, &a);
  EXPECT_EQ(G, 0);
  EXPECT_EQ(P, 0);
  EXPECT_EQ(Host_parseJSONObject(nullptr), 1);
}

TEST_F(InstanceConfig, ParametersAndTheirDump) {
  auto p = alloc_CConnInstanceParam();
  SetConnClientParam(p.get(), "HOST", "HOST_ctok_T#042", "10.0.0.9", 443, "10.0.0.8", 443);
  Json client(R"({"ConnClient":"TOK"})");
  Client_parseJSONObject(client.root);
  EXPECT_EQ(DumpConnParam(p.get()),
            "ConnClientID = HOST_ctok_T#042, SessionID = HOST, ConnClientToken = TOK, ConndIP = 10.0.0.9, ConndPort = 443");
  SetConnHostParam(p.get(), "SID2", "1.1.1.1", 80);
  EXPECT_EQ(p->SessionID, "SID2");
  EXPECT_EQ(p->ConndPort, 80);
  free_CConnInstanceParam(p);
  EXPECT_EQ(p, nullptr);
}

}  // namespace
}  // namespace velmor
