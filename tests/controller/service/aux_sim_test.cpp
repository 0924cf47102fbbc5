// Auxiliary-controller keywords against the simulated co-processor on the system port: each
// keyword's frame as exact bytes on the line and its reply read back; values out of range send
// nothing; without the system module every keyword answers 101.
#include "json_api.h"
#include "json_commands.h"
#include "json_views.h"
#include "sdk_hooks.h"
#include "sim_fixture.h"

namespace sdktest {
namespace {

using Bytes = std::vector<uint8_t>;

// An auxiliary-controller frame as the host writes it (an XOR of 0x01 goes out as 0x00).
Bytes M0Frame(uint8_t header, uint8_t cmd, Bytes values) {
  Bytes f = {header, static_cast<uint8_t>(values.size() + 2), cmd};
  f.insert(f.end(), values.begin(), values.end());
  uint8_t c = 0xFF;
  for (size_t i = 1; i < f.size(); ++i) c ^= f[i];
  f.push_back(c == 0x01 ? 0x00 : c);
  return f;
}

class AuxSim : public SimModuleTest {
 protected:
  void SetUp() override {
    InstallSdkServiceHooks();
    ResetControllerState("/dev/ttyS0");
    sim_ = std::make_unique<zwsim::Simulator>(root_.path() + "/dev/ttyS0");
  }
  // The auxiliary frames the host wrote since the last call.
  std::vector<Bytes> TakeM0() {
    const auto all = sim_->received();
    std::vector<Bytes> out;
    for (size_t i = seen_; i < all.size(); ++i)
      if (!all[i].empty() && (all[i][0] == 0xA5 || all[i][0] == 0xA1)) out.push_back(all[i]);
    seen_ = all.size();
    return out;
  }
  static JsonPtr Control(const std::string& members) {
    auto text = SDKJsonHandlerForStrOnly((R"({"control":{"uid":256,)" + members + "}}").c_str());
    JsonPtr r(text ? json_loads(text->c_str(), 0, nullptr) : nullptr);
    return JsonPtr(json_incref(json_object_get(r.get(), "control")));
  }
  size_t seen_ = 0;
};

TEST_F(AuxSim, KeywordsSendTheirFramesAndAnswerTheStoredValues) {
  // The co-processor's answers: version 1.5, button 3 pressed, battery state 2, reading 50.
  for (const char* line : {"m0 c2 02", "m0 c3 0a", "m0 15 a3", "m0 16 04", "m0 17 64"})
    ASSERT_TRUE(sim_->command(line)) << line;
  RFDongle* m = BringUp();
  ASSERT_EQ(gpSystemDongle.load(), m);
  // The quick worker asks for the version at bring-up.
  ASSERT_TRUE(sim_->waitFor([m] {
    RunJobCycle(m, false);
    return ctl().m0.gM0Version == 5;
  }));
  TakeM0();
  const Bytes guard = {0x5A, 0xA5, 0x5A, 0xA5, 0x5A, 0xA5, 0x5A};
  Bytes watchdog = guard;
  watchdog.push_back(0x04);
  const struct {
    const char* request;
    std::vector<Bytes> sent;
    json_int_t val;  // -1: "time" instead
    const char* time;
    const char* reply = nullptr;  // the co-processor's answer from this row on
  } rows[] = {
      {R"("cmd":"sysledlogo","val":5)", {M0Frame(0xA5, 0x10, {0x0A})}, 5, nullptr},
      {R"("cmd":"sysledlogo")", {}, 5, nullptr},
      {R"("cmd":"sysledlogo","val":128)", {}, 5, nullptr},
      {R"("cmd":"sysledlogo","val":-1)", {}, 5, nullptr},
      {R"("cmd":"sysledaround","val":3)", {M0Frame(0xA5, 0x11, {0x06})}, 3, nullptr},
      {R"("cmd":"sysledmisc","val":0)", {M0Frame(0xA5, 0x12, {0x00})}, 0, nullptr},
      {R"("cmd":"syswatchdog","val":1)", {M0Frame(0xA5, 0xE1, watchdog)}, 2, nullptr},
      {R"("cmd":"syswatchdog","val":-1)", {}, 2, nullptr},
      {R"("cmd":"syssound","val":6)", {M0Frame(0xA5, 0x1A, {0x0C})}, 6, nullptr},
      {R"("cmd":"syssound","val":7)", {}, 6, nullptr},
      {R"("cmd":"sysfuncswitch","val":127)", {M0Frame(0xA5, 0xC1, {0xFE})}, 127, nullptr},
      {R"("cmd":"sysfuncswitch","val":"5")", {}, 127, nullptr},
      {R"("cmd":"sysbtnchk","val":2)", {M0Frame(0xA1, 0x15, {0x20})}, 0xA3, nullptr},
      {R"("cmd":"sysbtn3")", {}, 17, nullptr},
      {R"("cmd":"sysbtn1")", {}, 0, nullptr},
      {R"("cmd":"sysbtnstate")", {}, 4, nullptr},
      {R"("cmd":"sysbtn2")", {}, 0, nullptr},
      // Button 2 pressed: the check stores it, "sysbtn2" answers it and button 3 keeps its value.
      {R"("cmd":"sysbtnchk","val":1)", {M0Frame(0xA1, 0x15, {0x10})}, 0x92, nullptr, "m0 15 92"},
      {R"("cmd":"sysbtn2")", {}, 17, nullptr},
      {R"("cmd":"sysbtn3")", {}, 17, nullptr},
      {R"("cmd":"sysbtnstate")", {}, 6, nullptr},
      {R"("cmd":"sysm0ver")", {}, 261, nullptr},
      {R"("cmd":"sysbatstate")", {M0Frame(0xA1, 0x16, {0x00})}, 2, nullptr},
      {R"("cmd":"sysbatval")", {M0Frame(0xA1, 0x17, {0x00})}, 50, nullptr},
      {R"("cmd":"sysrtctime","time":"2024-03-01 08:05:00")", {M0Frame(0xA5, 0xE2, {48, 6, 2, 16, 10, 0})}, -2,
       nullptr},
      {R"("cmd":"sysrtctime")", {M0Frame(0xA1, 0xE2, {0x00})}, -1, "2024-03-01 08:05:00"},
      // A text that does not match leaves the fields 0 and still sends.
      {R"("cmd":"sysrtctime","time":"soon")", {M0Frame(0xA5, 0xE2, {0, 0, 0, 0, 0, 0})}, -2, nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    if (row.reply) {
      ASSERT_TRUE(sim_->command(row.reply)) << row.reply;
    }
    JsonPtr c = Control(row.request);
    EXPECT_EQ(json_integer_value(json_object_get(c.get(), "respcode")), 100);
    EXPECT_TRUE(sim_->waitFor([&] { return sim_->received().size() >= seen_ + row.sent.size(); }));
    EXPECT_EQ(TakeM0(), row.sent);
    const json_t* val = json_object_get(c.get(), "val");
    const json_t* time = json_object_get(c.get(), "time");
    if (row.val >= 0) {
      EXPECT_EQ(json_integer_value(val), row.val);
    }
    if (row.val == -1) {
      EXPECT_STREQ(json_string_value(time), row.time);
      EXPECT_FALSE(val);
    }
    if (row.val == -2) {
      EXPECT_FALSE(val || time);
    }
  }
}

TEST_F(AuxSim, WithoutTheSystemModuleEveryKeywordIsUnknown) {
  ASSERT_EQ(gpSystemDongle.load(), nullptr);
  for (size_t i = 0; i < kSystemKeywordCount; ++i) {
    const std::string kw = kSystemKeywords[i].keyword;
    SCOPED_TRACE(kw);
    JsonPtr c = Control(R"("cmd":")" + kw + R"(","val":3,"time":"2024-03-01 08:05:00")");
    EXPECT_EQ(json_integer_value(json_object_get(c.get(), "respcode")), 101);
    EXPECT_FALSE(json_object_get(c.get(), "val"));
  }
  EXPECT_TRUE(sim_->received().empty());
}

}  // namespace
}  // namespace sdktest
