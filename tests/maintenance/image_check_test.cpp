// The kernel image check: model magic and data CRC-32 of the legacy image header, in memory and on
// file.
#include <gtest/gtest.h>

#include <string>

#include "dravon/fileio.h"
#include "image_check.h"
#include "maintenance_support.h"
#include "temp_dir.h"

namespace {

using dravon::update::checkBufCRC;
using dravon::update::checkKernelCRC;
using maintenance_test::LogWatch;
using maintenance_test::uimage;

constexpr uint32_t kMagicA = 0x27051956, kMagicB = 0x35162491, kMagicC = 0x95418435;

bool check(const std::string& image, const std::string& model) {
  return checkBufCRC(reinterpret_cast<const unsigned char*>(image.data()), image.size(), model);
}

TEST(ImageCheck, CrcIsTheCatalogueCrc32) {
  const std::string check_input = "123456789";
  EXPECT_EQ(dravon::update::imageCrc32(reinterpret_cast<const unsigned char*>(check_input.data()), check_input.size()),
            0xCBF43926u);
  EXPECT_EQ(dravon::update::imageCrc32(nullptr, 0), 0u);
}

TEST(ImageCheck, HeaderFieldsAreReadBigEndianAtTheirOffsets) {
  std::string h;
  for (int i = 0; i < 64; ++i) h += static_cast<char>(i);
  auto parsed = dravon::update::parseUImageHeader(reinterpret_cast<const unsigned char*>(h.data()), h.size());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->ih_magic, 0x00010203u);
  EXPECT_EQ(parsed->ih_hcrc, 0x04050607u);
  EXPECT_EQ(parsed->ih_size, 0x0c0d0e0fu);
  EXPECT_EQ(parsed->ih_dcrc, 0x18191a1bu);
  EXPECT_EQ(parsed->ih_comp, 0x1f);
  EXPECT_EQ(parsed->ih_name.substr(0, 2), "\x20\x21");
  EXPECT_FALSE(dravon::update::parseUImageHeader(reinterpret_cast<const unsigned char*>(h.data()), 63));
}

TEST(ImageCheck, ModelMagicAndDataCrcDecide) {
  dravon::test::TempRoot root;  // for the log device
  const std::string payload = maintenance_test::pattern(3000);
  std::string wrong_hcrc = uimage(kMagicB, payload);
  wrong_hcrc[4] ^= 0x01;
  std::string changed = uimage(kMagicA, payload);
  changed[64 + 1500] ^= 0x40;
  std::string changed_no_magic = uimage(0, payload);
  changed_no_magic.back() ^= 0x01;
  std::string wrong_size = uimage(kMagicC, payload);
  maintenance_test::put_be32(wrong_size, 12, 7);

  struct Case {
    const char* what;
    std::string image;
    std::string model;
    bool valid;
    std::string error;  // the error line logged, if any
  } cases[] = {
      {"KVQA", uimage(kMagicA, payload), "KVQA", true, ""},
      {"KVQB", uimage(kMagicB, payload), "KVQB", true, ""},
      {"KVQB_O takes KVQB images", uimage(kMagicB, payload), "KVQB_O", true, ""},
      {"KVQC", uimage(kMagicC, payload), "KVQC", true, ""},
      {"another model's image", uimage(kMagicA, payload), "KVQC", false, "Bad ih_magic, 0x27051956 0x95418435\n"},
      {"model names compare exactly", uimage(kMagicB, payload), "kvqb", false, "unknown product model\n"},
      {"unknown model, magic 0: the CRC decides", uimage(0, payload), "KVQZ", true, "unknown product model\n"},
      {"unknown model, magic 0, bad CRC", changed_no_magic, "KVQZ", false, "ih_dcrc error.\n"},
      {"a changed data byte", changed, "KVQA", false, "ih_dcrc error.\n"},
      {"bytes appended after the data", uimage(kMagicA, payload) + std::string(1, '\0'), "KVQA", false, "ih_dcrc error.\n"},
      {"the header's own CRC is not checked", wrong_hcrc, "KVQB", true, ""},
      {"nor the recorded data size", wrong_size, "KVQC", true, ""},
      {"header only, no data", uimage(kMagicA, ""), "KVQA", true, ""},
      {"shorter than a header", uimage(kMagicA, "").substr(0, 63), "KVQA", false, ""},
  };
  for (const auto& c : cases) {
    LogWatch log;
    EXPECT_EQ(check(c.image, c.model), c.valid) << c.what;
    auto errors = log.messages("", 6);
    if (c.error.empty()) {
      EXPECT_TRUE(errors.empty()) << c.what << ": " << (errors.empty() ? "" : errors[0]);
    } else {
      EXPECT_NE(std::find(errors.begin(), errors.end(), c.error), errors.end()) << c.what;
    }
  }
}

TEST(ImageCheck, KernelFileIsCheckedWhereItLies) {
  dravon::test::TempRoot root;
  const std::string good = root / "/tmp/uImage";
  dravon::make_dirs(root / "/tmp");
  ASSERT_TRUE(dravon::write_file_atomic(good, uimage(kMagicB, maintenance_test::pattern(70000))));
  ASSERT_TRUE(dravon::write_file_atomic(root / "/tmp/short", std::string(40, '\0')));
  struct Case {
    std::string path;
    bool valid;
    std::string note;  // a line logged on the way
  } cases[] = {
      {good, true, "leave checkKernelCRC, ret: success\n"},
      {root / "/tmp/short", false, "leave checkKernelCRC, ret: failed\n"},
      {root / "/tmp/missing", false, root / "/tmp/missing not exist.\n"},
  };
  for (const auto& c : cases) {
    LogWatch log;
    EXPECT_EQ(checkKernelCRC(c.path, "KVQB"), c.valid) << c.path;
    EXPECT_EQ(log.count(c.note), 1u) << c.path;
    EXPECT_EQ(log.count("enter checkKernelCRC\n"), 1u);
  }
}

}  // namespace
