// Module memory, NVM and firmware keywords through the JSON dispatcher without a module that answers:
// the image upload's bounds, the update's checksum bytes, the file commands' checks of "path" (nothing
// sent, marker gone), the external-NVM block write keeping the bytes not given, and the raw results.
#include <sys/stat.h>

#include <fstream>

#include "cc/firmware_update.h"
#include "dravon/fileio.h"
#include "json_views.h"
#include "model_fixture.h"
#include "service_fixture.h"
#include "service_state.h"

namespace sdktest {
namespace {

class NvmCommands : public ModelTest {
 protected:
  void SetUp() override {
    InstallSdkServiceHooks();
    ModelTest::SetUp();
  }
  JsonPtr Control(const std::string& members) {
    JsonPtr r = RunAdvancing([&] { return Ask(R"({"control":{)" + members + "}}"); });
    return JsonPtr(json_incref(json_object_get(r.get(), "control")));
  }
  bool Exists(const std::string& boardPath) {
    struct stat st;
    return stat((root_.path() + boardPath).c_str(), &st) == 0;
  }
  void Touch(const std::string& boardPath) { std::ofstream(root_.path() + boardPath) << ""; }
  // The frames the requests queued for the serial thread since the last call.
  std::vector<Bytes> Sent() {
    std::vector<Bytes> out;
    for (const auto& p : TakeQueued()) out.push_back(p->frame);
    return out;
  }
};

TEST_F(NvmCommands, ImageUploadStaysInsideTheBuffer) {
  {
    std::lock_guard<std::mutex> g(gFirmwareImageLock);
    std::fill(std::begin(update_data2), std::end(update_data2), 0xEE);
  }
  maxaddr = 7;
  const struct {
    const char* request;
    int code;
    int32_t at;  // where data1 lands; -1: nothing written
    uint32_t maxaddr;
  } rows[] = {
      {R"("val":40,"data1":16909060,"maxaddr":4000)", 100, 40, 4000},
      {R"("val":131032,"data1":16909060,"maxaddr":131071)", 100, 131032, 131071},
      {R"("val":0,"data1":16909060)", 100, 0, 0},
      {R"("data1":16909060,"maxaddr":10)", 105, -1, 0},
      {R"("val":-40,"data1":16909060,"maxaddr":10)", 105, -1, 0},
      {R"("val":131033,"data1":16909060,"maxaddr":10)", 105, -1, 0},
      {R"("val":2147483647,"data1":16909060,"maxaddr":10)", 105, -1, 0},
      {R"("val":80,"data1":16909060,"maxaddr":131072)", 105, -1, 0},
      {R"("val":80,"data1":16909060,"maxaddr":-1)", 105, -1, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    std::vector<uint8_t> before(update_data2, update_data2 + kFirmwareImageBufferSize);
    const uint32_t maxBefore = maxaddr;
    JsonPtr c = Control(std::string(R"("cmd":"sdf","uid":261,)") + row.request);
    EXPECT_EQ(Int(c.get(), "respcode"), row.code);
    std::vector<uint8_t> after(update_data2, update_data2 + kFirmwareImageBufferSize);
    if (row.at < 0) {
      EXPECT_EQ(after, before);
      EXPECT_EQ(maxaddr.load(), maxBefore);
      EXPECT_FALSE(json_object_get(c.get(), "datas"));
      continue;
    }
    EXPECT_EQ(Int(c.get(), "datas"), 16909060);
    EXPECT_EQ(maxaddr.load(), row.maxaddr);
    // data1 most significant byte first, data2 to data10 (0) after it; nothing outside the forty bytes.
    std::vector<uint8_t> expect = before;
    for (int i = 0; i < 40; ++i) expect[row.at + i] = 0;
    expect[row.at] = 1, expect[row.at + 1] = 2, expect[row.at + 2] = 3, expect[row.at + 3] = 4;
    EXPECT_EQ(after, expect);
  }
  EXPECT_EQ(svc().nvm.update_data1.load(), 16909060);
}

TEST_F(NvmCommands, FirmwareUpdateAnnouncesTheChecksumsLowSixteenBits) {
  AddDevice(kGid, false, {0x7A});
  TakeParked();
  JsonPtr c = Control(R"("cmd":"zwfwupdate","uid":261,"checksum":70000)");
  EXPECT_EQ(Int(c.get(), "respcode"), 100);
  EXPECT_EQ(Checksum1.load(), 0x11);
  EXPECT_EQ(Checksum2.load(), 0x70);
  auto parked = TakeParked();
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_EQ(CommandBytes(*parked[0]), (Bytes{0x7A, 0x01}));
  EXPECT_EQ(Int(Control(R"("cmd":"zwfwupdate","uid":0,"checksum":1)").get(), "respcode"), 101);
}

TEST_F(NvmCommands, FileCommandsRefuseABadPathBeforeSending) {
  const struct {
    const char* cmd;
    const char* marker;
  } cmds[] = {{"nvmtofile", "/tmp/ZWAVE_NVM.fin"},
              {"nvmfromfile", "/tmp/ZWAVE_NVM.fin"},
              {"nvmbackup", "/tmp/ZNVM.fin"},
              {"nvmrestore", "/tmp/ZNVM.fin"}};
  const std::string longFolder = "/" + std::string(113, 'a');  // + "/ZWAVE_NVM.bin" is 128 bytes
  const std::string paths[] = {R"()",  R"(,"path":"")",   R"(,"path":5)",  R"(,"path":"media/usb")",
                               R"(,"path":"/media/../etc")", R"(,"path":"/media/..")",
                               R"(,"path":")" + longFolder + R"(")",
                               R"(,"path":"/nonexistent/folder")"};
  ASSERT_TRUE(dravon::make_dirs(root_.path() + "/tmp"));
  for (const auto& c : cmds) {
    for (const auto& path : paths) {
      SCOPED_TRACE(std::string(c.cmd) + path);
      Touch(c.marker);
      Sent();
      JsonPtr r = Control(std::string(R"("cmd":")") + c.cmd + R"(","uid":257)" + path);
      EXPECT_EQ(Int(r.get(), "respcode"), 105);
      EXPECT_TRUE(Sent().empty());
      EXPECT_FALSE(Exists(c.marker));
    }
  }
  // A folder with its file name in 127 bytes passes the check (and fails later for want of a module).
  const std::string fits = "/" + std::string(112, 'a');
  ASSERT_TRUE(dravon::make_dirs(root_.path() + fits));
  Sent();
  EXPECT_EQ(Int(Control(R"("cmd":"nvmtofile","uid":257,"path":")" + fits + R"(")").get(), "respcode"), 105);
  EXPECT_FALSE(Sent().empty());
  EXPECT_FALSE(Exists(fits + "/ZWAVE_NVM.bin"));
}

TEST_F(NvmCommands, BlockWriteKeepsTheBytesNotGivenAndSilentModuleFails) {
  for (int i = 0; i < 128; ++i) svc().nvm.pData[i] = static_cast<uint8_t>(200 + i % 50);
  Sent();
  JsonPtr c = Control(R"("cmd":"NVM_ext_write_long_buffer","uid":257,"offset":65538,"val":[1,2,"x"])");
  EXPECT_EQ(Int(c.get(), "respcode"), 1037);  // nobody answers
  const auto sent = Sent();
  ASSERT_EQ(sent.size(), 1u);
  const Bytes& w = sent[0];
  ASSERT_EQ(w.size(), 138u);
  EXPECT_EQ(Bytes(w.begin(), w.begin() + 9), (Bytes{0x01, 0x88, 0x00, 0x2B, 0x01, 0x00, 0x02, 0x00, 0x80}));
  Bytes expect(128);
  for (int i = 0; i < 128; ++i) expect[i] = static_cast<uint8_t>(200 + i % 50);
  expect[0] = 1, expect[1] = 2, expect[2] = 255;
  EXPECT_EQ(Bytes(w.begin() + 9, w.begin() + 137), expect);

  c = Control(R"("cmd":"NVM_ext_read_long_buffer","uid":257,"offset":128)");
  EXPECT_EQ(Int(c.get(), "respcode"), 1035);
  EXPECT_FALSE(json_object_get(c.get(), "datas"));
  // The raw results: no answer (16); no module at all (16 as well, nothing written).
  EXPECT_EQ(Int(Control(R"("cmd":"readzwmemory","uid":257,"offset":4660)").get(), "respcode"), 16);
  Sent();
  EXPECT_EQ(Int(Control(R"("cmd":"NVM_get_id","uid":517)").get(), "respcode"), 16);
  EXPECT_TRUE(Sent().empty());
}

}  // namespace
}  // namespace sdktest
