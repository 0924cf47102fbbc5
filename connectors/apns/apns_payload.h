// What apnsnotify sends: the device token packed from its hexadecimal text, the notification's JSON
// payload (ApnsPayload and its serialiser) and the simple-notification frame (command 0) that
// carries both in one TLS write.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace apns {

constexpr size_t kTokenBytes = 32;
using DeviceToken = std::array<uint8_t, kTokenBytes>;

// The token text as the automation daemon passes it: 64 to 70 characters, two hexadecimal digits
// per byte, blanks allowed between pairs. Nothing when the length is out of range, a pair holds
// anything but two hexadecimal digits, or the text does not give exactly 32 bytes.
std::optional<DeviceToken> packDeviceToken(std::string_view hex);

// The payload text is built in a buffer of 256 bytes: at most 255 bytes of text.
constexpr size_t kPayloadMax = 255;
constexpr size_t kCustomSlots = 6;
// The serialiser writes at most this many custom pairs.
constexpr size_t kCustomPairsWritten = 5;

struct ApnsPayload {
  std::optional<std::string> alert;      // "body" of "alert"; no "alert" member without it
  std::optional<std::string> soundName;  // written as "default" when absent
  int badge = 0;                         // 100 or more, or below 0, is written as 1
  std::string actionLocKey;              // "action-loc-key" of "alert"
  std::array<std::optional<std::string>, kCustomSlots> customKeys;  // an absent key ends the list
  std::array<std::optional<std::string>, kCustomSlots> customValues;
};

// The record pushMsg sends: the message as the alert, badge 1, the sound left to the default and the
// custom members the phone app reads ("uid" stays empty: the app does not use it).
ApnsPayload pushPayload(const std::string& message);

struct PayloadText {
  std::string text;
  bool alertCut = false;  // the alert was cut to fit
};

// The compact JSON text of `p`. An alert too long for the 255 bytes is cut at a UTF-8 character
// boundary (never inside an escape). Nothing when the text cannot fit even without the alert.
std::optional<PayloadText> buildPayloadText(const ApnsPayload& p);

// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text);

// The simple-notification frame: command 0, token length 32 and the token, payload length (both
// lengths big-endian), the payload text without its NUL: 37 + N bytes.
struct ApnsSimpleFrame {
  DeviceToken token{};
  std::string payload;

  std::vector<uint8_t> bytes() const;
};

}  // namespace apns
