// "sdf" and "zwfwupdate" with a simulated node that runs the update from its side: the image
// uploaded forty bytes at a time reaches the node fragment by fragment, and its Request Get carries
// the checksum the update announced.
#include "cc/firmware_update.h"
#include "jobs/jobs.h"
#include "json_api.h"
#include "json_views.h"
#include "sdk_hooks.h"
#include "sim_fixture.h"

namespace sdktest {
namespace {

using Bytes = std::vector<uint8_t>;
constexpr uint8_t kNode = 6;

class FirmwareCommandSim : public SimModuleTest {
 protected:
  void SetUp() override {
    InstallSdkServiceHooks();
    SimModuleTest::SetUp();
  }
  static json_int_t Code(const std::string& members) {
    auto text = SDKJsonHandlerForStrOnly((R"({"control":)" + members + "}").c_str());
    JsonPtr r(text ? json_loads(text->c_str(), 0, nullptr) : nullptr);
    return json_integer_value(json_object_get(json_object_get(r.get(), "control"), "respcode"));
  }
};

TEST_F(FirmwareCommandSim, NodeReceivesTheUploadedImage) {
  zwsim::Node n;
  n.id = kNode;
  n.classes = {0x7A, 0x86, 0x72};
  n.runsFirmwareUpdate = true;
  sim_->addNode(n);
  RFDongle* m = BringUp();
  const uint16_t gid = GetGlobalDeviceID(m->id, kNode);
  DevInfoPtr dev = GetDeviceFromDongle(m, gid);
  ASSERT_TRUE(dev);
  GetBaseChannel(dev)->capability = 0x80;  // listening, as its interview would find

  // 130 bytes: three full fragments and a last one of ten; uploaded from image byte 1 on.
  Bytes image(130);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 29 + 7);
  for (size_t at = 0; at < image.size(); at += 40) {
    std::string req = R"({"cmd":"sdf","uid":257,"maxaddr":130,"val":)" + std::to_string(at + 1);
    for (size_t w = 0; w < 10; ++w) {
      uint32_t word = 0;
      for (size_t k = 0; k < 4; ++k) {
        const size_t i = at + 4 * w + k;
        word = (word << 8) | (i < image.size() ? image[i] : 0);
      }
      req += ",\"data" + std::to_string(w + 1) + "\":" + std::to_string(static_cast<int32_t>(word));
    }
    ASSERT_EQ(Code(req + "}"), 100);
  }
  const uint16_t crc = Ccitt(image);
  ASSERT_EQ(Code(R"({"cmd":"zwfwupdate","uid":)" + std::to_string(gid) + R"(,"checksum":)" + std::to_string(crc) + "}"),
            100);
  // The quick worker sends the answers to the node's requests.
  EXPECT_TRUE(sim_->waitFor(
      [&] {
        RunJobCycle(m, false);
        return sim_->firmware(kNode).finished;
      },
      std::chrono::seconds(20)));
  const zwsim::FirmwareTransfer t = sim_->firmware(kNode);
  EXPECT_TRUE(t.requested);
  EXPECT_EQ(t.announcedChecksum, crc);
  EXPECT_EQ(t.fragments, 4);
  EXPECT_FALSE(t.badCrc);
  EXPECT_EQ(t.image, image);
}

}  // namespace
}  // namespace sdktest
