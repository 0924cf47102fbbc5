// The credential table's lookups and the reading of the credential files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "credential_table.h"
#include "temp_dir.h"

namespace {

using push::PushCredentialTable;

TEST(PushCredentialTable, ApnsRowsShareSetsAsTheTableSays) {
  const struct {
    const char* app_id;
    int cert, key;
    char pass;
  } cases[] = {
      {"me.quorv.enterprise.dravon.home-automation", 1, 1, 'A'},
      {"com.marlesk.dravon.smarthome-product", 5, 5, 'B'},
      {"com.marlesk.dravon.smarthome-develop", 6, 6, 'B'},
      {"com.dravon.nivoLoom", 7, 7, 'A'},
      {"com.dravon.nivoLoom2", 7, 7, 'A'},
      {"com.dravon.newNivoLoom", 7, 7, 'A'},
      {"com.hovenne.nivoloom", 13, 12, 'A'},
      {"com.fenmaro.nivoloom", 17, 14, 'A'},
      {"com.ostrane.smarthome", 18, 12, 'A'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.app_id);
    const auto* row = PushCredentialTable::findApns(c.app_id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->certSet, c.cert);
    EXPECT_EQ(row->keySet, c.key);
    EXPECT_EQ(row->passPhraseSet, c.pass);
  }
  std::set<int> certs, keys;
  for (const auto& row : PushCredentialTable::apnsRows) {
    certs.insert(row.certSet);
    keys.insert(row.keySet);
    // Each set is named after a row that uses it itself.
    EXPECT_EQ(PushCredentialTable::apnsRows[row.certSet - 1].certSet, row.certSet) << row.app_id;
    EXPECT_EQ(PushCredentialTable::apnsRows[row.keySet - 1].keySet, row.keySet) << row.app_id;
  }
  EXPECT_EQ(certs.size(), 16u);
  EXPECT_EQ(keys.size(), 11u);
}

TEST(PushCredentialTable, GcmRowsAndTheTablesDiffer) {
  EXPECT_EQ(PushCredentialTable::findGcm("com.dravon.nivoLoom2")->apiKey, 3);
  EXPECT_EQ(PushCredentialTable::findGcm("com.dravon.newNivoLoom")->apiKey, 3);
  EXPECT_EQ(PushCredentialTable::findGcm("com.dravon.nivoLoom")->apiKey, 4);
  EXPECT_EQ(PushCredentialTable::findGcm("me.quorv.enterprise.corvane.smarthome")->apiKey, 1);
  EXPECT_EQ(PushCredentialTable::findGcm("com.dabrel.myHome")->apiKey, 5);

  EXPECT_NE(PushCredentialTable::findGcm("com.marlesk.dravon.smarthome"), nullptr);
  EXPECT_EQ(PushCredentialTable::findApns("com.marlesk.dravon.smarthome"), nullptr);
  EXPECT_EQ(PushCredentialTable::findGcm("com.marlesk.dravon.smarthome-product"), nullptr);
  EXPECT_NE(PushCredentialTable::findApns("com.marlesk.dravon.smarthome-product"), nullptr);
  EXPECT_EQ(PushCredentialTable::findGcm("com.brevolt.smartlife"), nullptr);
}

TEST(PushCredentialTable, OnlyTheWholeIdentifierMatches) {
  for (const char* app_id : {"com.dravon.nivoloom", "COM.DRAVON.NIVOLOOM", "com.dravon.nivoLoom ", " com.dravon.nivoLoom",
                             "com.dravon.nivoLoo", "com.dravon.nivoLoom3", ""}) {
    SCOPED_TRACE(app_id);
    EXPECT_EQ(PushCredentialTable::findApns(app_id), nullptr);
    EXPECT_EQ(PushCredentialTable::findGcm(app_id), nullptr);
  }
  // An identifier with a NUL inside is not its prefix.
  EXPECT_EQ(PushCredentialTable::findApns(std::string_view("com.dravon.nivoLoom\0x", 21)), nullptr);
}

void write(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

TEST(PushCredentialFiles, ReadsTheRowsSetsAndNamesAMissingFile) {
  dravon::test::TempRoot root;
  const std::string dir = root / "creds";
  ::mkdir(dir.c_str(), 0700);
  write(dir + "/apns-cert-18.pem", "CERT18\r\n");
  write(dir + "/apns-key-12.pem", "KEY12\n");
  write(dir + "/apns-passphrase-A", "1234\r\n");
  write(dir + "/gcm-key-3", "AIzaTestKey-3_x\n");

  push::ApnsCredentials cred;
  std::string failed;
  ASSERT_TRUE(push::loadApnsCredentials(*PushCredentialTable::findApns("com.ostrane.smarthome"), "/creds", cred, failed));
  // PEM texts stay as they are; a one-line secret loses its line end.
  EXPECT_EQ(cred.cert.value(), "CERT18\r\n");
  EXPECT_EQ(cred.key.value(), "KEY12\n");
  EXPECT_EQ(cred.passPhrase.value(), "1234");

  push::SecretText key;
  ASSERT_TRUE(push::loadGcmKey(*PushCredentialTable::findGcm("com.dravon.nivoLoom2"), "/creds", key, failed));
  EXPECT_EQ(key.value(), "AIzaTestKey-3_x");

  // Row 13 uses key 12 but its own certificate, which is missing.
  push::ApnsCredentials other;
  EXPECT_FALSE(push::loadApnsCredentials(*PushCredentialTable::findApns("com.hovenne.nivoloom"), "/creds", other, failed));
  EXPECT_EQ(failed, dir + "/apns-cert-13.pem");
  EXPECT_FALSE(push::loadGcmKey(*PushCredentialTable::findGcm("com.dabrel.myHome"), "/creds/", key, failed));
  EXPECT_EQ(failed, dir + "/gcm-key-5");
}

TEST(PushCredentialFiles, RefusesLinksAndWhatIsNoRegularFile) {
  dravon::test::TempDir dir;
  write(dir / "real", "secret\n");
  ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  ::mkdir((dir / "folder").c_str(), 0700);

  push::SecretText out;
  EXPECT_TRUE(push::readCredentialFile(dir / "real", out, true));
  EXPECT_EQ(out.value(), "secret");
  EXPECT_FALSE(push::readCredentialFile(dir / "link", out, true));
  EXPECT_TRUE(out.value().empty());
  EXPECT_FALSE(push::readCredentialFile(dir / "folder", out, true));
  EXPECT_FALSE(push::readCredentialFile(dir / "missing", out, true));
}

}  // namespace
