// MAC addresses as the MAC keywords read and write them: six bytes parsed from colon-separated
// hexadecimal groups, the Wi-Fi address derived from the Ethernet one, and the names built from
// an address (device name, access-point network name).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dravon::webapi {

using MacAddress = std::array<uint8_t, 6>;

// Six groups of one or two hexadecimal digits (either case) separated by ':'; text after the sixth
// group is ignored. Nothing when the text does not start with six such groups.
std::optional<MacAddress> parse_mac(std::string_view text);
// "%02x:%02x:%02x:%02x:%02x:%02x", or with `separator` in place of ':'.
std::string format_mac(const MacAddress& mac, char separator = ':');
// The address plus one: the last byte counts up and carries into the fifth and the fourth; the
// first three (the maker's prefix) never change.
MacAddress mac_plus_one(MacAddress mac);
// The bytes in reverse order.
MacAddress mac_reversed(MacAddress mac);
// "<model>-<mac>".
std::string device_name(std::string_view model, const MacAddress& mac);
// The access-point network name of a Wi-Fi address: "brevolt-00-4f-61-.." for the 00:4F:61 prefix,
// else the device name.
std::string network_name(std::string_view model, const MacAddress& wifi);

}  // namespace dravon::webapi
