// Secrets masked in texts bound for the log.
#include <gtest/gtest.h>

#include "log_mask.h"

namespace dravon::webapi {
namespace {

TEST(LogMask, SecretValuesAreMaskedAndTheRestKept) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"SU_PASSWORD":"abc","user":"bob"})", R"({"SU_PASSWORD":"***","user":"bob"})"},
      {R"({"camera_password" : "a\"b","pwd":"x","WPAPSK1":"k","KelvanuSecret":"s"})",
       R"({"camera_password" : "***","pwd":"***","WPAPSK1":"***","KelvanuSecret":"***"})"},
      {R"({"password":12,"note":"password"})", R"({"password":12,"note":"password"})"},
      {R"(plain text, "password": "unterminated)", R"(plain text, "password": "***")"},  // a cut value too
      {"", ""},
  };
  for (auto [in, out] : cases) EXPECT_EQ(mask_secrets(in), out) << in;
}

}  // namespace
}  // namespace dravon::webapi
