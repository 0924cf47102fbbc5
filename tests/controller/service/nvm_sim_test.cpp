// Module memory and NVM keywords against the simulated module: raw results and bytes on the line,
// external-NVM dumps to binary and text files and back, the module NVM backup and restore byte for
// byte with their markers, and failing blocks (no answer, error status) that leave no file and no
// marker.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "dravon/fileio.h"
#include "json_api.h"
#include "json_views.h"
#include "sdk_hooks.h"
#include "sim_fixture.h"

namespace sdktest {
namespace {

using Bytes = std::vector<uint8_t>;

class NvmSim : public SimModuleTest {
 protected:
  void SetUp() override {
    InstallSdkServiceHooks();
    SimModuleTest::SetUp();
    ASSERT_TRUE(dravon::make_dirs(root_.path() + "/tmp"));
    ASSERT_TRUE(dravon::make_dirs(root_.path() + "/media/usb"));
  }
  static JsonPtr Control(const std::string& members) {
    auto text = SDKJsonHandlerForStrOnly((R"({"control":{"uid":257,)" + members + "}}").c_str());
    JsonPtr r(text ? json_loads(text->c_str(), 0, nullptr) : nullptr);
    return JsonPtr(json_incref(json_object_get(r.get(), "control")));
  }
  static json_int_t Code(const std::string& members) {
    return json_integer_value(json_object_get(Control(members).get(), "respcode"));
  }
  bool Exists(const std::string& boardPath) {
    struct stat st;
    return lstat((root_.path() + boardPath).c_str(), &st) == 0;
  }
  Bytes File(const std::string& boardPath) {
    auto s = dravon::read_file(root_.path() + boardPath);
    return s ? Bytes(s->begin(), s->end()) : Bytes{};
  }
  // The Serial API requests of function `func` the host sent since the last call.
  std::vector<Bytes> Requests(uint8_t func) {
    const auto all = sim_->received();
    std::vector<Bytes> out;
    for (size_t i = seen_; i < all.size(); ++i)
      if (all[i].size() > 4 && all[i][0] == 0x01 && all[i][3] == func) out.push_back(all[i]);
    return out;
  }
  void Mark() { seen_ = sim_->received().size(); }
  size_t seen_ = 0;
};

TEST_F(NvmSim, MemoryAndBlockKeywordsPassTheModulesResults) {
  BringUp();
  Mark();
  EXPECT_EQ(Code(R"("cmd":"readzwmemory","offset":4660)"), 1);
  EXPECT_EQ(Requests(0x21), (std::vector<Bytes>{zwsim::Simulator::Frame(0x00, 0x21, {0x12, 0x34})}));
  EXPECT_EQ(Code(R"("cmd":"writezwmemory","offset":16,"val":427)"), 1);
  EXPECT_EQ(sim_->memoryByte(16), 0xAB);  // the low byte of 427
  EXPECT_EQ(Code(R"("cmd":"NVM_ext_read_long_byte","offset":66051)"), 1);
  EXPECT_EQ(Requests(0x2C), (std::vector<Bytes>{zwsim::Simulator::Frame(0x00, 0x2C, {0x01, 0x02, 0x03})}));
  EXPECT_EQ(Code(R"("cmd":"NVM_get_id")"), 1);

  const Bytes nvm = sim_->extNvm();
  JsonPtr c = Control(R"("cmd":"NVM_ext_read_long_buffer","offset":256)");
  EXPECT_EQ(json_integer_value(json_object_get(c.get(), "respcode")), 1034);
  Bytes datas;
  const json_t* a = json_object_get(c.get(), "datas");
  for (size_t i = 0; i < json_array_size(a); ++i) datas.push_back(static_cast<uint8_t>(json_integer_value(json_array_get(a, i))));
  EXPECT_EQ(datas, Bytes(nvm.begin() + 256, nvm.begin() + 384));

  // [1, 2]: the first two bytes, then what the block buffer held (the block just written by nobody:
  // zeros at start-up).
  EXPECT_EQ(Code(R"("cmd":"NVM_ext_write_long_buffer","offset":512,"val":[1,2])"), 1036);
  Bytes expect(nvm.begin() + 512, nvm.begin() + 640);
  expect.assign(128, 0);
  expect[0] = 1, expect[1] = 2;
  const Bytes after = sim_->extNvm();
  EXPECT_EQ(Bytes(after.begin() + 512, after.begin() + 640), expect);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 512), Bytes(nvm.begin(), nvm.begin() + 512));
}

TEST_F(NvmSim, ExternalNvmToFilesAndBack) {
  BringUp();
  const Bytes nvm = sim_->extNvm();
  ASSERT_EQ(nvm.size(), 32768u);
  EXPECT_EQ(Code(R"("cmd":"nvmtofile","path":"/media/usb")"), 100);
  EXPECT_EQ(File("/media/usb/ZWAVE_NVM.bin"), nvm);
  EXPECT_TRUE(Exists("/tmp/ZWAVE_NVM.fin"));

  // The text dump: decimal numbers with commas between them, in the first folder that exists.
  ASSERT_TRUE(dravon::make_dirs(root_.path() + "/media/mmcblk0p1"));
  EXPECT_EQ(Code(R"("cmd":"NVM_ext_write_to_file")"), 100);
  std::ostringstream text;
  for (size_t i = 0; i < nvm.size(); ++i) text << (i ? "," : "") << static_cast<int>(nvm[i]);
  auto written = dravon::read_file(root_.path() + "/media/mmcblk0p1/ZWAVE_NVM.txt");
  ASSERT_TRUE(written);
  EXPECT_EQ(*written, text.str());

  // Back from a file of other bytes.
  Bytes other(32768);
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<uint8_t>(255 - i % 251);
  ASSERT_TRUE(dravon::write_file_atomic(root_.path() + "/media/usb/ZWAVE_NVM.bin", std::string(other.begin(), other.end())));
  Mark();
  EXPECT_EQ(Code(R"("cmd":"nvmfromfile","path":"/media/usb")"), 100);
  EXPECT_EQ(sim_->extNvm(), other);
  EXPECT_TRUE(Exists("/tmp/ZWAVE_NVM.fin"));
  EXPECT_EQ(Requests(0x10).size(), 2u);  // receive mode off and on
  EXPECT_EQ(Requests(0x2B).size(), 256u);
}

TEST_F(NvmSim, DumpWithABlockWithoutAnswerLeavesNoFile) {
  BringUp();
  ASSERT_TRUE(sim_->command("nvm-fault 4096 1 silent"));
  EXPECT_EQ(Code(R"("cmd":"nvmtofile","path":"/media/usb")"), 105);
  EXPECT_FALSE(Exists("/media/usb/ZWAVE_NVM.bin"));
  EXPECT_FALSE(Exists("/tmp/ZWAVE_NVM.fin"));
  ASSERT_TRUE(dravon::make_dirs(root_.path() + "/media/sda1/KVQB"));
  ASSERT_TRUE(sim_->command("nvm-fault 128 1 silent"));
  EXPECT_EQ(Code(R"("cmd":"NVM_ext_write_to_file")"), 105);
  EXPECT_FALSE(Exists("/media/sda1/KVQB/ZWAVE_NVM.txt"));
  // Links planted as the marker and as the file are not followed: both are replaced.
  const std::string victim = root_.path() + "/media/victim";
  ASSERT_EQ(symlink(victim.c_str(), (root_.path() + "/tmp/ZWAVE_NVM.fin").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (root_.path() + "/media/usb/ZWAVE_NVM.bin").c_str()), 0);
  EXPECT_EQ(Code(R"("cmd":"nvmtofile","path":"/media/usb")"), 100);
  EXPECT_FALSE(Exists("/media/victim"));
  EXPECT_EQ(File("/media/usb/ZWAVE_NVM.bin"), sim_->extNvm());
  EXPECT_TRUE(Exists("/tmp/ZWAVE_NVM.fin"));
  // A restore does not read through a link.
  ASSERT_TRUE(dravon::write_file_atomic(victim, std::string(32768, '\x5A')));
  ASSERT_EQ(unlink((root_.path() + "/media/usb/ZWAVE_NVM.bin").c_str()), 0);
  ASSERT_EQ(symlink(victim.c_str(), (root_.path() + "/media/usb/ZWAVE_NVM.bin").c_str()), 0);
  Mark();
  EXPECT_EQ(Code(R"("cmd":"nvmfromfile","path":"/media/usb")"), 105);
  EXPECT_TRUE(Requests(0x2B).empty());
}

TEST_F(NvmSim, ExternalNvmRestoreWithABlockFailingTwice) {
  BringUp();
  Bytes other(256);
  for (size_t i = 0; i < other.size(); ++i) other[i] = static_cast<uint8_t>(i ^ 0xA5);
  ASSERT_TRUE(dravon::write_file_atomic(root_.path() + "/media/usb/ZWAVE_NVM.bin", std::string(other.begin(), other.end())));
  const Bytes before = sim_->extNvm();
  ASSERT_TRUE(sim_->command("nvm-fault 0 2 silent"));
  EXPECT_EQ(Code(R"("cmd":"nvmfromfile","path":"/media/usb")"), 105);
  EXPECT_FALSE(Exists("/tmp/ZWAVE_NVM.fin"));
  // The second block is still written; the first stays as it was.
  const Bytes after = sim_->extNvm();
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 128), Bytes(before.begin(), before.begin() + 128));
  EXPECT_EQ(Bytes(after.begin() + 128, after.begin() + 256), Bytes(other.begin() + 128, other.end()));
}

TEST_F(NvmSim, BackupThenRestoreGivesTheSameNvm) {
  ASSERT_TRUE(sim_->command("nvm-size 300"));
  BringUp();
  const Bytes nvm = sim_->moduleNvm();
  Mark();
  EXPECT_EQ(Code(R"("cmd":"nvmbackup","path":"/media/usb")"), 100);
  EXPECT_EQ(File("/media/usb/ZNVM.bin"), nvm);
  EXPECT_TRUE(Exists("/tmp/ZNVM.fin"));
  std::vector<int> lengths;
  for (const auto& f : Requests(0x2E))
    if (f[4] == 1) lengths.push_back(f[5]);
  EXPECT_EQ(lengths, (std::vector<int>{128, 128, 44}));

  sim_->setModuleNvm(Bytes(300, 0x00));
  Mark();
  EXPECT_EQ(Code(R"("cmd":"nvmrestore","path":"/media/usb")"), 100);
  EXPECT_EQ(sim_->moduleNvm(), nvm);
  EXPECT_TRUE(Exists("/tmp/ZNVM.fin"));
  EXPECT_EQ(Requests(0x08).size(), 1u);  // soft reset at the end
}

TEST_F(NvmSim, FailingBlocksMakeBackupAndRestoreFail) {
  ASSERT_TRUE(sim_->command("nvm-size 1000"));
  BringUp();
  const Bytes nvm = sim_->moduleNvm();
  // A module answering more than asked: only what was asked is kept.
  ASSERT_TRUE(sim_->command("nvm-fault 896 1 long"));
  EXPECT_EQ(Code(R"("cmd":"nvmbackup","path":"/media/usb")"), 100);
  EXPECT_EQ(File("/media/usb/ZNVM.bin"), nvm);
  // The backup: a block answered with an error status ends it; the earlier file stays.
  ASSERT_EQ(unlink((root_.path() + "/media/usb/ZNVM.bin").c_str()), 0);
  ASSERT_TRUE(sim_->command("nvm-fault 256 1 error"));
  EXPECT_EQ(Code(R"("cmd":"nvmbackup","path":"/media/usb")"), 105);
  EXPECT_FALSE(Exists("/media/usb/ZNVM.bin"));
  EXPECT_FALSE(Exists("/tmp/ZNVM.fin"));
  EXPECT_EQ(Code(R"("cmd":"nvmbackup","path":"/media/usb")"), 100);
  ASSERT_EQ(File("/media/usb/ZNVM.bin"), nvm);

  // The restore: a block refused once is written by the retry; refused twice, the rest is still
  // written, the answer is 105, no marker, and the user's file stays.
  sim_->setModuleNvm(Bytes(1000, 0x00));
  ASSERT_TRUE(sim_->command("nvm-fault 384 1 error"));
  EXPECT_EQ(Code(R"("cmd":"nvmrestore","path":"/media/usb")"), 100);
  EXPECT_EQ(sim_->moduleNvm(), nvm);
  sim_->setModuleNvm(Bytes(1000, 0x00));
  ASSERT_TRUE(sim_->command("nvm-fault 384 2 error"));
  EXPECT_EQ(Code(R"("cmd":"nvmrestore","path":"/media/usb")"), 105);
  EXPECT_FALSE(Exists("/tmp/ZNVM.fin"));
  EXPECT_EQ(File("/media/usb/ZNVM.bin"), nvm);
  Bytes expect = nvm;
  std::fill(expect.begin() + 384, expect.begin() + 512, 0x00);
  EXPECT_EQ(sim_->moduleNvm(), expect);
}

}  // namespace
}  // namespace sdktest
