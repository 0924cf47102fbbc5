// apnsnotify's token packing, payload texts and frame bytes.
#include <gtest/gtest.h>
#include <jansson.h>

#include <string>

#include "apns_payload.h"

namespace {

using apns::ApnsPayload;
using apns::ApnsSimpleFrame;
using apns::buildPayloadText;
using apns::DeviceToken;
using apns::packDeviceToken;

const std::string kDigits = "0123456789abcdef0123456789ABCDEF00ff11ee22dd33cc44bb55aa66997788";

DeviceToken expected_token() {
  return {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
          0x00, 0xff, 0x11, 0xee, 0x22, 0xdd, 0x33, 0xcc, 0x44, 0xbb, 0x55, 0xaa, 0x66, 0x99, 0x77, 0x88};
}

// kDigits with a blank after every `every` pairs, `blanks` of them at most.
std::string spaced(size_t every, size_t blanks) {
  std::string out;
  for (size_t i = 0; i < kDigits.size(); i += 2) {
    if (i > 0 && (i / 2) % every == 0 && blanks > 0) {
      out += ' ';
      --blanks;
    }
    out += kDigits.substr(i, 2);
  }
  return out;
}

TEST(ApnsToken, PacksPairsAndSkipsBlanks) {
  for (const std::string& text : {kDigits, spaced(4, 6), spaced(1, 6), " " + kDigits, kDigits + "  "}) {
    SCOPED_TRACE(text);
    auto token = packDeviceToken(text);
    ASSERT_TRUE(token);
    EXPECT_EQ(*token, expected_token());
  }
}

TEST(ApnsToken, RefusesWrongLengthsAndCharacters) {
  const std::string x = "x";
  const struct {
    const char* why;
    std::string text;
  } cases[] = {
      {"63 digits", kDigits.substr(0, 63)},
      {"66 digits, no blanks", kDigits + "00"},
      {"71 characters: eight groups of eight with seven blanks", spaced(4, 7) + ""},
      {"69 characters but 33 bytes", kDigits + " 00  "},
      {"blanks make 70 but 31 bytes", kDigits.substr(0, 62) + "        "},
      {"odd digit count: a blank inside a pair", kDigits.substr(0, 63) + " 0"},
      {"a letter that is no hex digit", "g" + kDigits.substr(1)},
      {"a dash between pairs", kDigits.substr(0, 32) + "-" + kDigits.substr(32)},
      {"a tab between pairs", kDigits.substr(0, 32) + "\t" + kDigits.substr(32)},
      {"empty", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_FALSE(packDeviceToken(c.text)) << c.text.size();
  }
  EXPECT_EQ(spaced(4, 7).size(), 71u);
}

std::string payload_with_body(const std::string& escaped) {
  return "{\"aps\":{\"alert\":{\"body\":\"" + escaped +
         "\",\"action-loc-key\":\"\"},\"badge\":1,\"sound\":\"default\"},\"nfmt\":\"Dravon\",\"nver\":\"1\","
         "\"uid\":\"\",\"action\":\"event.playback\",\"etype\":\"4\"}";
}

TEST(ApnsPayloadText, MembersInOrderWithEscapes) {
  const struct {
    std::string message;
    std::string escaped;
  } cases[] = {
      {"", ""},
      {"Home => Door opened", "Home => Door opened"},
      {"say \"hi\"", "say \\\"hi\\\""},
      {"C:\\dir", "C:\\\\dir"},
      {"a\nb\tc\rd\be\ff", "a\\nb\\tc\\rd\\be\\ff"},
      {std::string("x\x01y\x1f", 4), "x\\u0001y\\u001f"},
      {"Küche 温度 🙂", "Küche 温度 🙂"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto text = buildPayloadText(apns::pushPayload(c.message));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, payload_with_body(c.escaped));
    EXPECT_FALSE(text->alertCut);
    json_error_t err;
    json_t* parsed = json_loads(text->text.c_str(), 0, &err);
    ASSERT_NE(parsed, nullptr) << err.text;
    EXPECT_EQ(json_string_value(json_object_get(json_object_get(json_object_get(parsed, "aps"), "alert"), "body")),
              c.message);
    json_decref(parsed);
  }
  EXPECT_EQ(payload_with_body("").size(), 151u);
}

TEST(ApnsPayloadText, LongestMessageFitsAndOneMoreByteIsCut) {
  const std::string fits(104, 'm');
  auto text = buildPayloadText(apns::pushPayload(fits));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text.size(), 255u);
  EXPECT_FALSE(text->alertCut);

  text = buildPayloadText(apns::pushPayload(fits + "n"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text, payload_with_body(fits));
  EXPECT_TRUE(text->alertCut);
}

TEST(ApnsPayloadText, CutNeverSplitsAnEscapeOrACharacter) {
  const struct {
    const char* why;
    std::string message;
    std::string kept;
  } cases[] = {
      // 103 bytes, then an escape of two bytes that would make 105.
      {"escape at the edge", std::string(103, 'm') + "\"tail", std::string(103, 'm')},
      // 102 bytes, then a 3-byte character that would make 105.
      {"UTF-8 at the edge", std::string(102, 'm') + "温tail", std::string(102, 'm')},
      // 99 bytes, then a control character written as six bytes.
      {"\\u escape at the edge", std::string(99, 'm') + "\x01" + "tail", std::string(99, 'm')},
      {"a 4-byte character that just fits", std::string(100, 'm') + "🙂x", std::string(100, 'm') + "🙂"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    auto text = buildPayloadText(apns::pushPayload(c.message));
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->alertCut);
    EXPECT_LE(text->text.size(), 255u);
    EXPECT_EQ(text->text, payload_with_body(c.kept));
  }
}

TEST(ApnsPayloadText, BadgeSoundAndCustomPairRules) {
  const struct {
    int badge;
    const char* written;
  } badges[] = {{1, "1"}, {0, "0"}, {99, "99"}, {100, "1"}, {-1, "1"}, {12345, "1"}};
  for (const auto& b : badges) {
    ApnsPayload p;
    p.badge = b.badge;
    auto text = buildPayloadText(p);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, std::string("{\"aps\":{\"badge\":") + b.written + ",\"sound\":\"default\"}}");
  }

  ApnsPayload p;
  p.soundName = "chime";
  for (size_t i = 0; i < 6; ++i) {
    p.customKeys[i] = "k" + std::to_string(i);
    p.customValues[i] = "v" + std::to_string(i);
  }
  auto text = buildPayloadText(p);
  ASSERT_TRUE(text);
  // At most five pairs; an absent key ends the list early.
  EXPECT_EQ(text->text, "{\"aps\":{\"badge\":0,\"sound\":\"chime\"},\"k0\":\"v0\",\"k1\":\"v1\",\"k2\":\"v2\",\"k3\":\"v3\","
                        "\"k4\":\"v4\"}");
  p.customKeys[2].reset();
  EXPECT_EQ(buildPayloadText(p)->text, "{\"aps\":{\"badge\":0,\"sound\":\"chime\"},\"k0\":\"v0\",\"k1\":\"v1\"}");

  // A record that cannot fit even without its alert gives nothing.
  p.customValues[0] = std::string(300, 'v');
  EXPECT_FALSE(buildPayloadText(p));
}

TEST(ApnsFrame, FieldsAtTheirOffsets) {
  const std::string payload = payload_with_body(std::string(104, 'm'));
  ApnsSimpleFrame frame{expected_token(), payload};
  const std::vector<uint8_t> bytes = frame.bytes();
  ASSERT_EQ(bytes.size(), 292u);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[1], 0x00);
  EXPECT_EQ(bytes[2], 0x20);
  const DeviceToken token = expected_token();
  EXPECT_TRUE(std::equal(token.begin(), token.end(), bytes.begin() + 3));
  EXPECT_EQ(bytes[35], 0x00);
  EXPECT_EQ(bytes[36], 0xFF);
  EXPECT_EQ(std::string(bytes.begin() + 37, bytes.end()), payload);

  const std::vector<uint8_t> empty = ApnsSimpleFrame{expected_token(), ""}.bytes();
  EXPECT_EQ(empty.size(), 37u);
  EXPECT_EQ(empty[36], 0);
}

}  // namespace
