// key=value settings files under the root prefix.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dravon/fileio.h"
#include "dravon/settings_file.h"
#include "temp_dir.h"

namespace {

TEST(SettingsFile, KeysValuesAndFallbacks) {
  dravon::test::TempRoot root;
  ::mkdir((root / "etc").c_str(), 0755);
  ASSERT_TRUE(dravon::write_file_atomic(root / "etc/x.conf",
                                        "# comment\ngateway_host=gw.example\r\ngateway_port=70000\ntimeout_s=5\nbad line\nempty=\n"));
  const dravon::SettingsMap s = dravon::readSettingsFile("/etc/x.conf");
  EXPECT_EQ(dravon::settingText(s, "gateway_host", "d"), "gw.example");
  EXPECT_EQ(dravon::settingText(s, "empty", "d"), "");
  EXPECT_EQ(dravon::settingText(s, "absent", "d"), "d");
  EXPECT_EQ(dravon::settingInt(s, "gateway_port", 2195, 1, 65535), 2195);
  EXPECT_EQ(dravon::settingInt(s, "timeout_s", 30, 1, 3600), 5);
  EXPECT_EQ(dravon::settingInt(s, "gateway_host", 30, 1, 3600), 30);
  EXPECT_TRUE(dravon::readSettingsFile("/etc/none.conf").empty());
}

}  // namespace
