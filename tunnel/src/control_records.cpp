// Byte layouts of the control link's records.
#include "control_records.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base_packet.h"

namespace velmor {
namespace {

// The record as a reader sees it: short records padded with zeros, longer ones cut.
template <size_t N>
std::array<uint8_t, N> padded(const uint8_t* bytes, size_t length) {
  std::array<uint8_t, N> r{};
  if (bytes && length) std::memcpy(r.data(), bytes, length < N ? length : N);
  return r;
}

void pack_servers(uint8_t* at, const ServerAddressList& list) {
  for (size_t i = 0; i < 5; ++i) WriteTextField(at, i * 32, 32, list.address[i]);
}

ServerAddressList unpack_servers(const uint8_t* at, size_t length, size_t offset) {
  ServerAddressList list;
  for (size_t i = 0; i < 5; ++i) list.address[i] = ReadTextField(at, length, offset + i * 32, 32);
  return list;
}

}  // namespace

namespace {
std::mutex kit_version_mutex;
std::string kit_version = kKitVersion;
}  // namespace

void SetKitVersion(const std::string& version) {
  std::lock_guard<std::mutex> lock(kit_version_mutex);
  kit_version = version;
}

std::string GetKitVersion() {
  std::lock_guard<std::mutex> lock(kit_version_mutex);
  return kit_version;
}

uint32_t GetKitVersionMajor() { return static_cast<uint32_t>(std::strtoul(GetKitVersion().c_str(), nullptr, 10)); }

std::string ReadTextField(const uint8_t* record, size_t recordLength, size_t offset, size_t width) {
  if (offset >= recordLength) return "";
  if (width > recordLength - offset) width = recordLength - offset;
  const auto* start = reinterpret_cast<const char*>(record + offset);
  const void* nul = std::memchr(start, 0, width);
  return std::string(start, nul ? static_cast<const char*>(nul) - start : width);
}

void WriteTextField(uint8_t* record, size_t offset, size_t width, const std::string& text) {
  std::memcpy(record + offset, text.data(), text.size() < width ? text.size() : width);
}

std::array<uint8_t, kServerAddressListSize> PackServerAddressList(const ServerAddressList& list) {
  std::array<uint8_t, kServerAddressListSize> r{};
  pack_servers(r.data(), list);
  return r;
}

ServerAddressList UnpackServerAddressList(const uint8_t* bytes, size_t length) {
  auto r = padded<kServerAddressListSize>(bytes, length);
  return unpack_servers(r.data(), r.size(), 0);
}

std::array<uint8_t, kConnectRequestSize> PackConnectRequest(const ConnectRequest& q) {
  std::array<uint8_t, kConnectRequestSize> r{};
  WriteTextField(r.data(), 0, 256, q.sessionId);
  WriteTextField(r.data(), 258, 255, q.connClientId);
  WriteTextField(r.data(), 513, 255, q.clientToken);
  WriteTextField(r.data(), 768, 32, q.relayIP);
  store_le16(r.data() + 800, q.relayPort);
  return r;
}

ConnectRequest UnpackConnectRequest(const uint8_t* bytes, size_t length) {
  auto r = padded<kConnectRequestSize>(bytes, length);
  ConnectRequest q;
  q.sessionId = ReadTextField(r.data(), r.size(), 0, 256);
  q.connClientId = ReadTextField(r.data(), r.size(), 258, 255);
  q.clientToken = ReadTextField(r.data(), r.size(), 513, 255);
  q.relayIP = ReadTextField(r.data(), r.size(), 768, 32);
  q.relayPort = load_le16(r.data() + 800);
  return q;
}

std::array<uint8_t, kConnectNotificationSize> PackConnectNotification(const ConnectNotification& n) {
  std::array<uint8_t, kConnectNotificationSize> r{};
  WriteTextField(r.data(), 2, 255, n.text);
  WriteTextField(r.data(), 257, 255, n.connClientId);
  pack_servers(r.data() + 512, n.servers);
  WriteTextField(r.data(), 672, 32, n.relayIP);
  store_le16(r.data() + 704, n.relayPort);
  return r;
}

ConnectNotification UnpackConnectNotification(const uint8_t* bytes, size_t length) {
  auto r = padded<kConnectNotificationSize>(bytes, length);
  ConnectNotification n;
  n.text = ReadTextField(r.data(), r.size(), 2, 255);
  n.connClientId = ReadTextField(r.data(), r.size(), 257, 255);
  n.servers = unpack_servers(r.data(), r.size(), 512);
  n.relayIP = ReadTextField(r.data(), r.size(), 672, 32);
  n.relayPort = load_le16(r.data() + 704);
  return n;
}

std::array<uint8_t, kNicInfoSize> PackNicInfo(const NicInfo& n) {
  std::array<uint8_t, kNicInfoSize> r{};
  WriteTextField(r.data(), 0, 128, n.sid);
  WriteTextField(r.data(), 128, 127, n.version);
  WriteTextField(r.data(), 255, 257, n.connClientId);
  store_le32(r.data() + 512, n.ipCount);
  store_le32(r.data() + 516, n.connectionTypes);
  store_le32(r.data() + 520, n.timeout);
  return r;
}

NicInfo UnpackNicInfo(const uint8_t* bytes, size_t length) {
  auto r = padded<kNicInfoSize>(bytes, length);
  NicInfo n;
  n.sid = ReadTextField(r.data(), r.size(), 0, 128);
  n.version = ReadTextField(r.data(), r.size(), 128, 127);
  n.connClientId = ReadTextField(r.data(), r.size(), 255, 257);
  n.ipCount = load_le32(r.data() + 512);
  n.connectionTypes = load_le32(r.data() + 516);
  n.timeout = load_le32(r.data() + 520);
  return n;
}

std::array<uint8_t, kConnectResultSize> PackConnectResult(const std::string& connClientId) {
  std::array<uint8_t, kConnectResultSize> r{};
  WriteTextField(r.data(), 0, kConnectResultSize, connClientId);
  return r;
}

std::string UnpackConnectResult(const uint8_t* bytes, size_t length) {
  auto r = padded<kConnectResultSize>(bytes, length);
  return ReadTextField(r.data(), r.size(), 0, kConnectResultSize);
}

bool PeerUsesKCP(const std::string& version) { return std::strtol(version.c_str(), nullptr, 10) >= 4; }

}  // namespace velmor
