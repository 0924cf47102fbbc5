// The device database across a restart of the daemon against the independent Z-Wave peer: the
// first run interviews the peer's nodes and writes the image to mtd4 of the flash stand-in; the
// second run, with the same peer and flash, lists the same devices with their names and function
// types from the image, without interviewing any node.
#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <jansson.h>

#include "controller.h"
#include "dravon/mtd.h"
#include "dravonlog.h"
#include "gateway_env.h"
#include "peer_helpers.h"
#include "process.h"
#include "temp_dir.h"
#include "zwave_peer.h"

using dravon::test::eventually;
using dravon::test::AskSdk;
using dravon::test::Process;
using dravon::test::Slurp;

namespace {

// "uid chid name functype" of every channel of every device, one a line; empty without answer.
std::string Listing() {
  std::unique_ptr<json_t, void (*)(json_t*)> reply(
      json_loads(AskSdk(R"({"control":{"cmd":"get_all_device"}})").c_str(), 0, nullptr), json_decref);
  std::string out;
  size_t i, j;
  json_t *dev, *ch;
  json_array_foreach(json_object_get(reply.get(), "device"), i, dev) {
    json_array_foreach(json_object_get(dev, "channel"), j, ch) {
      const json_t* name = json_object_get(ch, "name");
      out += std::to_string(json_integer_value(json_object_get(dev, "uid"))) + " " +
             std::to_string(json_integer_value(json_object_get(ch, "chid"))) + " " +
             (json_is_string(name) ? json_string_value(name) : "?") + " " +
             std::to_string(json_integer_value(json_object_get(ch, "functype"))) + "\n";
    }
  }
  return out;
}

// Whether the daemon logged `text` after the line `mark`.
bool LoggedAfter(const std::string& mark, const std::string& text) {
  const int n = setLastLogNum(2000);
  bool found = false;
  for (int k = 0; k < n; ++k) {
    DravonLog* rec = dravon_log_driver_read();
    if (!rec) break;
    const std::string msg = rec->msg ? rec->msg : "";
    if (msg.find(mark) == 0)
      found = false;
    else if (msg.find(text) != std::string::npos)
      found = true;
    freeDravonLog(rec);
  }
  return found;
}

class DatabasePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetControllerState("/dev/ttyACM0");
    mkdir((root_.path() + "/var").c_str(), 0755);
    const std::string out = root_.path() + "/var/peer.out";
    ASSERT_TRUE(peer_.start(root_.path() + "/dev/ttyACM0", out, dravon::test::zwave_peer_network())) << Slurp(out);
    ASSERT_TRUE(dravon::mtd::create_flash(
        {{"ALL", 0x40000}, {"Bootloader", 0x10000}, {"Config", 0x10000}, {"Factory", 0x10000}, {"DeviceDB", 0x40000}}));
  }

  dravon::test::TempRoot root_;
  dravon::test::ZWavePeerLink peer_;
};

}  // namespace

TEST_F(DatabasePeer, DevicesComeBackFromFlashAfterARestart) {
  dravon::test::TestBus bus(root_.path());
  const auto image = [] { return Slurp(dravon::mtd::partition_path(4)).substr(0, 4) == "\x5A\x5A\xA5\xA5"; };
  std::string before;
  {
    Process sdk = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM0", "-s", "/mnt/DravonData"});
    // The interview types node 2 as a wall switch and saves the model after each node.
    ASSERT_TRUE(eventually([] { return Listing().find("258 0 ") != std::string::npos &&
                                       Listing().find(" 22\n") != std::string::npos; },
                           std::chrono::seconds(40)));
    ASSERT_TRUE(eventually(image, std::chrono::seconds(10)));
    // Until the listing (and with it the last save) settles.
    std::string last;
    for (int quiet = 0, i = 0; quiet < 4 && i < 60; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const std::string now = Listing();
      quiet = now == last ? quiet + 1 : 0;
      last = now;
    }
    before = last;
    sdk.stop();
  }
  ASSERT_NE(before.find("258 0 "), std::string::npos) << before;

  const std::string mark = "database peer test: second run";
  dravon_log_write(6, __func__, __LINE__, "test", "%s\n", mark.c_str());
  Process sdk = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM0", "-s", "/mnt/DravonData"});
  std::string after;
  ASSERT_TRUE(eventually([&] { return !(after = Listing()).empty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(after, before);
  EXPECT_TRUE(LoggedAfter(mark, "DataManagerRestore add device 258."));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_FALSE(LoggedAfter(mark, "AddnewNodeProcess start"));
  EXPECT_EQ(Listing(), before);
  sdk.stop();
}
