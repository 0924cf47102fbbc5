// Web setters when the board's NVRAM block has no room: the platform refuses a set that would not
// fit and answers the text it held before, so the keyword fails and nothing that follows the set
// (commit, the daemons' notices, command lines) happens.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>

#include "web_fixture.h"

namespace dravon::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kNvram = "com.DravonTech.platform.nvram";
constexpr const char* kAdmin = "com.DravonTech.platform.admin";

// The platform process over a block of kBlock bytes ("key=value\n" per setting), almost full.
class FullNvram : public WebFixture {
 protected:
  static constexpr size_t kBlock = 1024;
  static constexpr size_t kRoomLeft = 24;

  FullNvram() : WebFixture(PlatformRun::none) {
    using S = std::optional<std::string>;
    block_["filler"] = std::string(kBlock - kRoomLeft - std::string("filler=\n").size(), 'f');
    board_.on_call<std::string, std::string, std::string>(kNvram, "set",
                                                          [this](const std::string& key, const std::string& value) -> S {
                                                            std::lock_guard<std::mutex> lock(mutex_);
                                                            auto next = block_;
                                                            next[key] = value;
                                                            if (used(next) <= kBlock) block_ = next;
                                                            return stored(key);
                                                          });
    board_.on_string(kNvram, "get", [this](const std::string& key) -> S {
      std::lock_guard<std::mutex> lock(mutex_);
      return stored(key);
    });
    board_.on_string_int(kNvram, "commit", [](const std::string&) -> std::optional<int32_t> { return 1; });
    board_.on_string(kAdmin, "getModel", [](const std::string&) -> S { return "KVQB"; });
    board_.on_string_int(kAdmin, "doSystem", [](const std::string&) -> std::optional<int32_t> { return 1; });
  }
  void SetUp() override {
    WebFixture::SetUp();
    if (IsSkipped()) return;
    board_.start();
    start();
  }

  static size_t used(const std::map<std::string, std::string>& block) {
    size_t n = 0;
    for (const auto& [k, v] : block) n += k.size() + v.size() + 2;
    return n;
  }
  std::string stored(const std::string& key) const {
    auto it = block_.find(key);
    return it == block_.end() ? "" : it->second;
  }
  std::map<std::string, std::string> block() {
    std::lock_guard<std::mutex> lock(mutex_);
    return block_;
  }
  // The block holding `settings` and a filler that leaves `room` bytes.
  void fill(const std::map<std::string, std::string>& settings, size_t room) {
    std::lock_guard<std::mutex> lock(mutex_);
    block_ = settings;
    block_["filler"] = std::string(kBlock - room - used(block_) - std::string("filler").size() - 2, 'f');
  }
  // The block without its filler.
  std::map<std::string, std::string> settings() {
    auto all = block();
    all.erase("filler");
    return all;
  }

  FakeDaemon board_{"com.dravon-tech.www.platform"};
  std::mutex mutex_;  // guards block_
  std::map<std::string, std::string> block_;
};

TEST_F(FullNvram, SettersWhoseValueDoesNotFitFailAndGoNoFurther) {
  const auto before = block();
  const std::string big = "5" + std::string(2000, 'v');
  const std::pair<const char*, std::string> sets[] = {
      // Values of any length.
      {"doscenemode", big}, {"setDST", big}, {"setsavingtime", big}, {"enableastclock", big},
      {"setastclock_lon", big}, {"setastclock_lat", big}, {"enableswitchall", big}, {"enabletimer", big},
      {"enablelock", big}, {"p2preconnect", big}, {"jsonsetuserdata", big}, {"jsonsetcheckbox", big},
      {"jsonsetcheckbox2", big}, {"enableFtpd", big}, {"settestmode", big}, {"sethostname", big},
      {"setlanguage", big}, {"setcustomername", big}, {"setzwavemodule", big}, {"setntpserver", big},
      {"setntpsynctime", big}, {"setpppoeusername", big}, {"setpppoepassword", big}, {"setsocketaddr", big},
      {"setsocketport", big}, {"setsocketsec", big}, {"setmarleskuuid", big},
      // Short values too, once the block is this full.
      {"setapssid", std::string(20, 'n')}, {"setstapwd", std::string(30, 'p')},
      {"setp2pusername", std::string(40, 'u')}, {"setconnectmode", "STATIC"}, {"setstaticip", "192.168.100.200"},
  };
  for (const auto& [keyword, value] : sets) {
    EXPECT_EQ(network(std::string(keyword) + "=" + value), std::string(keyword) + " failed") << keyword;
  }
  EXPECT_EQ(block(), before);
  // No notice to the controller, no stop of its watch, no command line.
  EXPECT_THAT(sdk_.received("name"), IsEmpty());
  EXPECT_THAT(watchdog_.received("stopTracking"), IsEmpty());
  EXPECT_THAT(board_.received("doSystem"), IsEmpty());
  EXPECT_THAT(board_.received("commit"), IsEmpty());

  // A setting that fits is stored and committed as before.
  EXPECT_EQ(network("setlanguage=en"), "setlanguage done");
  EXPECT_EQ(block().at("language"), "en");
  EXPECT_THAT(board_.received("commit"), ElementsAre("commit"));
}

// Setters that stop, start or store more than one setting: a refused set leaves every setting as
// it was and runs no command, whether it is their first set or a later one.
TEST_F(FullNvram, RefusedSetterStopsNothingAndPutsBackWhatItSet) {
  const std::string id = "ABCDEFGHIJ0123456789";
  struct Case {
    std::string query;
    std::map<std::string, std::string> before;  // besides the filler
    size_t room;                                // bytes left in the block
  };
  const Case cases[] = {
      // The secret does not fit.
      {"setKelvanuSecret=1234567890", {{"WifiMode", "AP"}}, 24},
      // The secret fits in the place of the old one, "OFF" does not.
      {"setKelvanuSecret=1234567890", {{"KelvanuSecret", "0987654321"}, {"WifiMode", "AP"}}, 0},
      // The cleared secret makes room for less than a new "WifiMode".
      {"setKelvanuSecret=", {{"KelvanuSecret", "0987654321"}}, 0},
      // The shorter label fits, the longer zone name does not.
      {"settimezone=42", {{"TimeZone", "UCT_-11"}, {"TZ_name", "GMT+11"}}, 0},
      {"setTUTKuuid=" + id, {}, 24},
      {"setVelmoruuid=" + id, {}, 24},
      {"disablentpclient=1", {}, 0},
      {"disablentpclient=0", {}, 0},
      // Three names of the same length fit, "WAN_MAC_ADDR" does not.
      {"setMAC=00:11:22:33:44:55",
       {{"macType", "Other!"}, {"DeviceName", "KVQB-00:00:00:00:00:01"}, {"SSID1", "KVQB-00:00:00:00:00:02"}}, 0},
      {"setEthMAC=00:11:22:33:44:55", {{"DeviceName", "Home"}}, 0},
      {"setWifiMAC=00:11:22:33:44:55", {{"SSID1", "Home"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    fill(c.before, c.room);
    const size_t runs = board_.received("doSystem").size(), commits = board_.received("commit").size();
    EXPECT_EQ(network(c.query), c.query.substr(0, c.query.find('=')) + " failed");
    EXPECT_EQ(settings(), c.before);
    EXPECT_EQ(board_.received("doSystem").size(), runs);
    EXPECT_EQ(board_.received("commit").size(), commits);
  }
  EXPECT_THAT(board_.received("doSystem"), IsEmpty());
}

}  // namespace
}  // namespace dravon::test
