// Token packing, the payload serialiser and the frame of apnsnotify.
#include "apns_payload.h"

#include <charconv>
#include <cstdio>

namespace apns {

namespace {

constexpr size_t kTokenTextMin = 64, kTokenTextMax = 70;

// JSON text of one character unit: a whole UTF-8 sequence, or one byte that does not start one.
size_t unit_length(std::string_view s, size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  size_t n = lead >= 0xF0 && lead <= 0xF7 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 && lead <= 0xDF ? 2 : 1;
  if (lead >= 0xF8) n = 1;
  if (i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

void append_escaped_unit(std::string& out, std::string_view unit) {
  if (unit.size() > 1) {
    out.append(unit);
    return;
  }
  const auto c = static_cast<unsigned char>(unit[0]);
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  if (c < 0x20) {
    char esc[8];
    std::snprintf(esc, sizeof esc, "\\u%04x", c);
    out += esc;
  } else {
    out += static_cast<char>(c);
  }
}

// The escaped form of `text`, stopping before the first unit that would take it past `room` bytes.
// `consumed` tells how many bytes of `text` it holds.
std::string escape_within(std::string_view text, size_t room, size_t& consumed) {
  std::string out;
  consumed = 0;
  std::string unit;
  while (consumed < text.size()) {
    const size_t n = unit_length(text, consumed);
    unit.clear();
    append_escaped_unit(unit, text.substr(consumed, n));
    if (out.size() + unit.size() > room) break;
    out += unit;
    consumed += n;
  }
  return out;
}

// The payload with the alert's body already escaped.
std::string serialise(const ApnsPayload& p, const std::string& escapedAlert) {
  std::string out = "{\"aps\":{";
  if (p.alert) out += "\"alert\":{\"body\":\"" + escapedAlert + "\",\"action-loc-key\":" + jsonString(p.actionLocKey) + "},";
  const int badge = p.badge >= 100 || p.badge < 0 ? 1 : p.badge;
  out += "\"badge\":" + std::to_string(badge) + ",\"sound\":" + jsonString(p.soundName.value_or("default")) + "}";
  for (size_t i = 0; i < kCustomPairsWritten && p.customKeys[i]; ++i)
    out += "," + jsonString(*p.customKeys[i]) + ":" + jsonString(p.customValues[i].value_or(""));
  out += "}";
  return out;
}

}  // namespace

std::optional<DeviceToken> packDeviceToken(std::string_view hex) {
  if (hex.size() < kTokenTextMin || hex.size() > kTokenTextMax) return std::nullopt;
  DeviceToken token{};
  size_t n = 0;
  for (size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= hex.size() || n == token.size()) return std::nullopt;
    // Exactly two hexadecimal digits: no sign, no blank, no prefix.
    const char* pair = hex.data() + i;
    uint8_t byte = 0;
    const auto [end, err] = std::from_chars(pair, pair + 2, byte, 16);
    if (err != std::errc() || end != pair + 2) return std::nullopt;
    token[n++] = byte;
    i += 2;
  }
  if (n != token.size()) return std::nullopt;
  return token;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t n = unit_length(text, i);
    append_escaped_unit(out, text.substr(i, n));
    i += n;
  }
  return out + "\"";
}

std::optional<PayloadText> buildPayloadText(const ApnsPayload& p) {
  const size_t fixed = serialise(p, "").size();
  if (fixed > kPayloadMax) return std::nullopt;
  PayloadText result;
  size_t consumed = 0;
  const std::string_view alert = p.alert ? std::string_view(*p.alert) : std::string_view();
  const std::string escaped = escape_within(alert, kPayloadMax - fixed, consumed);
  result.alertCut = consumed < alert.size();
  result.text = serialise(p, escaped);
  return result;
}

ApnsPayload pushPayload(const std::string& message) {
  ApnsPayload p;
  p.alert = message;
  p.badge = 1;
  const char* keys[] = {"nfmt", "nver", "uid", "action", "etype"};
  const char* values[] = {"Dravon", "1", "", "event.playback", "4"};
  for (size_t i = 0; i < 5; ++i) {
    p.customKeys[i] = keys[i];
    p.customValues[i] = values[i];
  }
  return p;
}

std::vector<uint8_t> ApnsSimpleFrame::bytes() const {
  std::vector<uint8_t> out;
  out.reserve(37 + payload.size());
  out.push_back(0);  // command: simple notification
  out.push_back(0);
  out.push_back(static_cast<uint8_t>(token.size()));
  out.insert(out.end(), token.begin(), token.end());
  out.push_back(static_cast<uint8_t>(payload.size() >> 8));
  out.push_back(static_cast<uint8_t>(payload.size() & 0xFF));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

}  // namespace apns
