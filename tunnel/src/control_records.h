// The control link's commands and payload records, built and read byte for byte: little-endian
// integers, fixed-width texts (NUL-terminated when they fit, zero-padded), short records read as if
// padded with zeros and extra bytes ignored.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace velmor {

enum ControlCommand : uint32_t {
  CMD_CONN_REG_HOST = 100,
  CMD_CONN_REG_HOST_RSP = 101,
  CMD_CONN_REG_HOST_FAIL_RSP = 102,
  CMD_CONN_REG_CLIENT = 103,
  CMD_CONN_REG_CLIENT_RSP = 104,
  CMD_CONN_REG_CLIENT_FAIL_RSP = 105,
  CMD_CONN_CONN_NOTIFY_HOST = 106,
  CMD_CONN_CONN_RSP = 108,
  CMD_CONN_CONN_FAIL_RSP = 109,
  CMD_CONN_DEREG_HOST = 112,
  CMD_CONN_DEREG_HOST_RSP = 113,
  CMD_CONN_DEREG_HOST_FAIL_RSP = 114,
  CMD_CONN_CLIENT_CONNECTED = 115,
  CMD_CONN_CLIENT_CONNECTED_RSP = 116,
  CMD_CONN_CLIENT_CONNECTED_FAIL_RSP = 117,
  CMD_CONN_HOST_ALIVE = 118,
  CMD_CONN_REG_NIC = 119,
  CMD_CONN_REG_NIC_CLIENT_RSP = 120,
  CMD_CONN_NOTIFY_HOST_NIC = 121,
  CMD_CONN_NOTIFY_HOST_NIC_RSP = 122,
  CMD_CONN_REG_NIC_FAIL_RSP = 123,
  CMD_CONN_NO_MATCH = 0xFFFFFFFFu,
};

// The kit version every side announces in its NicInfo.
constexpr const char* kKitVersion = "4.1.2";
// The version this process announces: kKitVersion unless a test peer plays another kit. Set before
// any instance starts.
void SetKitVersion(const std::string& version);
std::string GetKitVersion();
// Its major number: below 4 the kit knows only the reduced TCP over a punched UDP path.
uint32_t GetKitVersionMajor();

// A fixed-width text field: up to its first NUL or its end.
std::string ReadTextField(const uint8_t* record, size_t recordLength, size_t offset, size_t width);
// Writes the text with its NUL when it fits, cut to the width when not; the rest stays zero.
void WriteTextField(uint8_t* record, size_t offset, size_t width, const std::string& text);

// Server address list (104): TCP probe 1 (also the TCP shunt server), TCP probe 2, UDP shunt,
// UDP probe 1, UDP probe 2; 32 bytes each.
constexpr size_t kServerAddressListSize = 160;
struct ServerAddressList {
  std::array<std::string, 5> address;
};
std::array<uint8_t, kServerAddressListSize> PackServerAddressList(const ServerAddressList& list);
ServerAddressList UnpackServerAddressList(const uint8_t* bytes, size_t length);

// Connect request (client -> server, 106).
constexpr size_t kConnectRequestSize = 802;
struct ConnectRequest {
  std::string sessionId;     // the host to reach
  std::string connClientId;  // the client's tunnel server id
  std::string clientToken;
  std::string relayIP;
  uint16_t relayPort = 0;
};
std::array<uint8_t, kConnectRequestSize> PackConnectRequest(const ConnectRequest& r);
ConnectRequest UnpackConnectRequest(const uint8_t* bytes, size_t length);

// Connect notification (server -> host, 106).
constexpr size_t kConnectNotificationSize = 706;
struct ConnectNotification {
  std::string text;          // not read by the host
  std::string connClientId;
  ServerAddressList servers;
  std::string relayIP;
  uint16_t relayPort = 0;
};
std::array<uint8_t, kConnectNotificationSize> PackConnectNotification(const ConnectNotification& n);
ConnectNotification UnpackConnectNotification(const uint8_t* bytes, size_t length);

// Network-interface record (119 to 122).
constexpr size_t kNicInfoSize = 524;
struct NicInfo {
  std::string sid;
  std::string version;
  std::string connClientId;
  uint32_t ipCount = 0;
  uint32_t connectionTypes = 0;
  uint32_t timeout = 0;
};
std::array<uint8_t, kNicInfoSize> PackNicInfo(const NicInfo& n);
NicInfo UnpackNicInfo(const uint8_t* bytes, size_t length);

// Connect result record (108, 109 from the host): the client's tunnel server id, the rest zero.
constexpr size_t kConnectResultSize = 772;
std::array<uint8_t, kConnectResultSize> PackConnectResult(const std::string& connClientId);
std::string UnpackConnectResult(const uint8_t* bytes, size_t length);

// Which stream a punched UDP path runs, from the peer's version text: below major 4 the reduced
// TCP ("lwip"), else KCP ("qtcp").
bool PeerUsesKCP(const std::string& version);

}  // namespace velmor
