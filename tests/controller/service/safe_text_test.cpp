// Secret masking of log texts and the UTF-8 repair of device texts.
#include <gtest/gtest.h>

#include "safe_text.h"

namespace {

TEST(SafeText, SecretsAreMasked) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"control":{"cmd":"usercodeput","password":"1234","uid":258}})",
       R"({"control":{"cmd":"usercodeput","password":"***","uid":258}})"},
      {R"({"code1":1,"code6" : 9,"code7":3,"codenum":4})", R"({"code1":"***","code6" : "***","code7":3,"codenum":4})"},
      {R"({"camera_password":"a\"b","Password":{"x":"}"},"user":"me"})",
       R"({"camera_password":"***","Password":"***","user":"me"})"},
      {R"({"password":[1,"]",2],"next":true})", R"({"password":"***","next":true})"},
      {R"({"note":"password","password":)", R"({"note":"password","password":)"},
      {R"(not json "password": "x)", R"(not json "password": "***")"},  // even a cut value
      {"", ""},
      // Addresses lose their user and password part; an @ after the host stays.
      {R"({"url":"http://u:p@10.0.0.2:80/onvif?a=b@c","x":"rtsp://u@h/","y":"https://h/p@q"})",
       R"({"url":"http://10.0.0.2:80/onvif?a=b@c","x":"rtsp://h/","y":"https://h/p@q"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskSecrets(c.in), c.out) << c.in;
}

TEST(SafeText, InvalidUtf8BecomesQuestionMarks) {
  const struct {
    std::string in;
    size_t max;
    std::string out;
  } cases[] = {
      {"plain", 5, "plain"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xA1", 64, "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x92\xA1"},
      {"a\xFF" "b", 3, "a?b"},
      {"\xC3", 1, "?"},                       // cut sequence
      {"\xC0\xAF", 2, "??"},                  // overlong
      {"\xED\xA0\x80", 3, "???"},             // surrogate
      {"\xF4\x90\x80\x80", 4, "????"},        // above U+10FFFF
      {"ab\xC3\xA9", 3, "ab?"},               // the limit cuts the sequence
      {std::string("ab\0cd", 5), 5, "ab"},    // up to the NUL
  };
  for (const auto& c : cases) EXPECT_EQ(ValidUtf8(c.in.data(), c.max), c.out) << c.in;
}

}  // namespace
