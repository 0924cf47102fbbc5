// MAC address parsing, arithmetic and the names derived from an address.
#include "mac_address.h"

namespace dravon::webapi {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<MacAddress> parse_mac(std::string_view text) {
  MacAddress mac{};
  size_t pos = 0;
  for (size_t i = 0; i < mac.size(); ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != ':') return std::nullopt;
      ++pos;
    }
    int value = 0, digits = 0;
    for (int d; digits < 2 && pos < text.size() && (d = hex_digit(text[pos])) >= 0; ++pos, ++digits)
      value = value * 16 + d;
    if (digits == 0) return std::nullopt;
    mac[i] = static_cast<uint8_t>(value);
  }
  return mac;
}

std::string format_mac(const MacAddress& mac, char separator) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < mac.size(); ++i) {
    if (i > 0) out += separator;
    out += kHex[mac[i] >> 4];
    out += kHex[mac[i] & 0x0f];
  }
  return out;
}

MacAddress mac_plus_one(MacAddress mac) {
  for (size_t i = 5; i >= 3; --i)
    if (++mac[i] != 0) break;
  return mac;
}

MacAddress mac_reversed(MacAddress mac) { return {mac[5], mac[4], mac[3], mac[2], mac[1], mac[0]}; }

std::string device_name(std::string_view model, const MacAddress& mac) {
  return std::string(model) + "-" + format_mac(mac);
}

std::string network_name(std::string_view model, const MacAddress& wifi) {
  if (wifi[0] == 0x00 && wifi[1] == 0x4f && wifi[2] == 0x61) return "brevolt-" + format_mac(wifi, '-');
  return device_name(model, wifi);
}

}  // namespace dravon::webapi
