// Association, configuration, link and user-code keywords through the JSON dispatcher: the command
// bytes each sends (parked for a sleeping node), its response code and the "datas" it answers from
// the stored groups, parameters and codes; codes stay out of the log.
#include <cstring>

#include "cc/user_code.h"
#include "controller.h"
#include "jobs/jobs.h"
#include "json_views.h"
#include "model/device_model.h"
#include "model_fixture.h"
#include "service_fixture.h"

namespace sdktest {
namespace {

class AssociationCommands : public ModelTest, public LogMarks {
 protected:
  void SetUp() override {
    InstallSdkServiceHooks();
    ModelTest::SetUp();
    dev_ = AddDevice(kGid, false, {0x85, 0x8E, 0x70, 0x63});
    ChInfoPtr base = GetBaseChannel(dev_);
    base->maxGroups = 2;
    auto g1 = ZWaveCreateAssociationGroupData(base.get(), 1, 5);
    AddNodeToGroup(g1.get(), 0x0102, 0);
    ZWaveCreateAssociationGroupData(base.get(), 2, 0);
    SetConfigurationValue(base.get(), 3, 12, 1);
    SetConfigurationValue(base.get(), 9, -300, 2);
  }
  std::vector<Bytes> TakeSent() {
    std::vector<Bytes> out;
    for (const auto& p : TakeParked()) out.push_back(CommandBytes(*p));
    for (const auto& p : TakeQueued()) out.push_back(CommandBytes(*p));
    return out;
  }
  // The reply's "control" of `members` (the request's control members after "cmd").
  JsonPtr Control(const std::string& members) {
    JsonPtr r = Ask(R"({"control":{)" + members + "}}");
    return JsonPtr(json_incref(json_object_get(r.get(), "control")));
  }
  static std::string Dump(const json_t* v) {
    if (!v) return "none";
    char* t = json_dumps(v, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
    std::string s(t);
    free(t);
    return s;
  }

  DevInfoPtr dev_;
};

struct Row {
  const char* request;  // "control" members
  int code;
  std::vector<Bytes> sent;
  const char* datas;  // "none": no "datas" in the reply
};

TEST_F(AssociationCommands, GroupsAnswerTheStoredGroup) {
  const char* group1 = R"([{"chid":"0","key":"1","uid":"258"},{"key":"2","maxnumber":"5"}])";
  const Row rows[] = {
      {R"("cmd":"setassociate","uid":261,"assciateuid":263,"associategroup":0)", 100, {}, "none"},
      {R"("cmd":"setassociate","uid":261,"assciateuid":263,"associategroup":1)", 100, {{0x85, 0x01, 1, 7}}, group1},
      {R"("cmd":"setassociate","uid":261,"associategroup":2)", 100, {{0x85, 0x02, 2}}, "none"},
      {R"("cmd":"setassociate","uid":261,"associategroup":2,"chid":4)", 100, {}, "none"},
      {R"("cmd":"getassociate","uid":261,"associategroup":1)", 100, {{0x85, 0x02, 1}}, group1},
      {R"("cmd":"getassociate","uid":261,"associategroup":2)", 100, {{0x85, 0x02, 2}}, "[]"},
      {R"("cmd":"getassociate","uid":261,"associategroup":3)", 100, {}, "none"},
      {R"("cmd":"getassociate","uid":261)", 100, {}, "none"},
      {R"("cmd":"getassociate","uid":262,"associategroup":1)", 102, {}, "none"},
      {R"("cmd":"mutichsetassociate","uid":261,"assciateuid":263,"associategroup":1,"chid":2)", 100,
       {{0x8E, 0x01, 1, 0x00, 7, 2}}, group1},
      {R"("cmd":"mutichsetassociate","uid":261,"assciateuid":263,"associategroup":1)", 100,
       {{0x8E, 0x01, 1, 7, 0x00}}, group1},
      {R"("cmd":"mutichsetassociate","uid":261,"associategroup":1)", 100, {{0x85, 0x02, 1}}, "none"},
      {R"("cmd":"mutichgetassociate","uid":261,"associategroup":1)", 100, {{0x8E, 0x02, 1}}, group1},
      {R"("cmd":"removeassociate","uid":261,"assciateuid":258,"associategroup":1)", 100, {{0x85, 0x04, 1, 2}}, group1},
      {R"("cmd":"mutichremoveassociate","uid":261,"assciateuid":258,"associategroup":1,"chid":3)", 100,
       {{0x8E, 0x04, 1, 0x00, 2, 3}}, group1},
      {R"("cmd":"getgroupnumber","uid":261)", 100, {}, R"([{"val":"2"}])"},
      {R"("cmd":"getgroupnumber","uid":262)", 100, {}, "[]"},
      {R"("cmd":"getgroupnumber","uid":510)", 101, {}, "none"},
      {R"("cmd":"setassociate","uid":510,"assciateuid":263,"associategroup":1)", 101, {}, "none"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    TakeSent();
    JsonPtr c = RunAdvancing([&] { return Control(row.request); });
    EXPECT_EQ(Int(c.get(), "respcode"), row.code);
    EXPECT_EQ(TakeSent(), row.sent);
    EXPECT_EQ(Dump(json_object_get(c.get(), "datas")), row.datas);
  }
  // A set changes nothing stored: the device's report does.
  EXPECT_EQ(GetGroupNodeCount(GetZWaveGroupInfo(GetBaseChannel(dev_).get(), 1).get()), 1u);
}

TEST_F(AssociationCommands, GetAssociationReadsTheGroupsNotStoredYet) {
  DevInfoPtr other = AddDevice(0x0106, false, {0x85});
  GetBaseChannel(other)->maxGroups = 2;
  TakeSent();
  JsonPtr c = RunAdvancing([&] { return Control(R"("cmd":"getassociation","uid":262)"); });
  EXPECT_EQ(Int(c.get(), "respcode"), 100);
  EXPECT_EQ(TakeSent(), (std::vector<Bytes>{{0x85, 0x02, 1}, {0x85, 0x02, 2}}));
  // Both groups of 261 are stored already.
  c = RunAdvancing([&] { return Control(R"("cmd":"getassociation","uid":261)"); });
  EXPECT_EQ(Int(c.get(), "respcode"), 100);
  EXPECT_TRUE(TakeSent().empty());
  EXPECT_EQ(Int(Control(R"("cmd":"getassociation","uid":0)").get(), "respcode"), 101);
}

TEST_F(AssociationCommands, ConfigurationAndLinks) {
  const struct {
    const char* request;
    std::vector<Bytes> sent;
    const char* out;  // "datas" (or "chains" for getlink)
  } rows[] = {
      {R"("cmd":"getconfig","uid":261,"datas":[{"key":"7"}])", {{0x70, 0x05, 7}}, R"([{"key":"7","val":"-1"}])"},
      {R"("cmd":"getconfig","uid":261,"datas":[{"key":"3"},{"key":"x"},{"key":"-2"},{"key":9},{"key":"9"}])",
       {{0x70, 0x05, 3}, {0x70, 0x05, 9}}, R"([{"key":"3","val":"12"},{"key":"9","val":"-300"}])"},
      {R"("cmd":"getconfig","uid":261)", {}, R"([{"key":"3","val":"12"},{"key":"9","val":"-300"}])"},
      {R"("cmd":"getconfig","uid":261,"datas":{"key":"3"})", {}, "[]"},
      {R"("cmd":"getconfig","uid":261,"chid":5,"datas":[{"key":"3"}])", {}, "[]"},
      {R"("cmd":"getconfig","uid":517,"datas":[{"key":"3"}])", {}, "none"},  // module 2 is not open
      // The stored size (2) is kept when none is given; a given size wins.
      {R"("cmd":"setconfig","uid":261,"datas":[{"key":"9","val":"258"},{"key":"3","val":"1","size":"4"}])",
       {{0x70, 0x04, 9, 2, 0x01, 0x02}, {0x70, 0x05, 9}, {0x70, 0x04, 3, 4, 0, 0, 0, 1}, {0x70, 0x05, 3}},
       "none"},
      {R"("cmd":"setconfig","uid":517,"datas":[{"key":"9","val":"1"}])", {}, "none"},
      {R"("cmd":"getlink","uid":261,"datas":[{"key":"3"},{"key":"0"},{"key":"x"},{"key":"12"}])", {},
       R"([{"key":"3"},{"key":"12"}])"},
      {R"("cmd":"getlink","uid":262,"datas":[{"key":"3"}])", {}, "[]"},
      {R"("cmd":"addlink","uid":261,"datas":[{"key":"3"}])", {}, "none"},
      {R"("cmd":"rmlink","uid":261)", {}, "none"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    TakeSent();
    JsonPtr c = RunAdvancing([&] { return Control(row.request); });
    EXPECT_EQ(Int(c.get(), "respcode"), 100);
    EXPECT_EQ(TakeSent(), row.sent);
    const char* key = std::strstr(row.request, "getlink") ? "chains" : "datas";
    EXPECT_EQ(Dump(json_object_get(c.get(), key)), row.out);
  }
  // Stored values change only by the device's report.
  EXPECT_EQ(GetConfigurationValue(GetBaseChannel(dev_).get(), 9), -300);
}

TEST_F(AssociationCommands, UserCodesSendAndAnswerWithoutLoggingCodes) {
  ChInfoPtr base = GetBaseChannel(dev_);
  base->sensorType = SENSOR_TYPE_USERCODE;
  base->valueArea[0] = 20;
  const uint8_t code[] = {'9', '8', '7', '6'};
  ASSERT_EQ(SetUsercodeValue(base.get(), 1, 1, code, sizeof code), 1);
  ASSERT_EQ(SetUsercodeValue(base.get(), 2, 0, nullptr, 0), 1);
  MarkLog();
  const struct {
    const char* request;
    int code;
    std::vector<Bytes> sent;
  } rows[] = {
      {R"("cmd":"usercodeput","uid":261,"userID":3,"password":"9876")", 100,
       {{0x63, 0x01, 3, 0x01, '9', '8', '7', '6'}, {0x63, 0x02, 3}}},
      {R"("cmd":"usercodeput","uid":261,"userID":3,"password":"987")", 103, {{0x63, 0x02, 3}}},
      {R"("cmd":"usercodeput","uid":261,"userID":3)", 103, {{0x63, 0x02, 3}}},
      {R"("cmd":"usercodeset","uid":261,"userID":259,"codenum":4,"code1":9,"code2":8,"code3":7,"code4":6)", 100,
       {{0x63, 0x01, 3, 0x01, 9, 8, 7, 6}, {0x63, 0x02, 3}}},
      {R"("cmd":"usercodeset","uid":261,"userID":4,"codenum":6,"code1":0,"code2":0,"code3":0,"code4":0,"code5":0,"code6":0)",
       100, {{0x63, 0x01, 4, 0x00, 0, 0, 0, 0, 0, 0}, {0x63, 0x02, 4}}},
      {R"("cmd":"usercodeset","uid":261,"userID":4,"codenum":7)", 103, {{0x63, 0x02, 4}}},
      {R"("cmd":"usercoderemove","uid":261,"userID":5)", 100, {{0x63, 0x01, 5, 0x00, 0, 0, 0, 0, 0, 0}, {0x63, 0x02, 5}}},
      {R"("cmd":"usercodeget","uid":261,"userID":1)", 100, {{0x63, 0x02, 1}}},
      {R"("cmd":"usercodenumget","uid":261)", 100, {{0x63, 0x04}}},
      {R"("cmd":"usercodelist","uid":261)", 100, {}},
      {R"("cmd":"usercodeput","uid":0,"userID":3,"password":"9876")", 101, {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    TakeSent();
    JsonPtr c = RunAdvancing([&] { return Control(row.request); });
    EXPECT_EQ(Int(c.get(), "respcode"), row.code);
    EXPECT_EQ(TakeSent(), row.sent);
    if (std::strstr(row.request, "usercodeget")) {
      // The sleeping lock has not answered: nothing reported yet.
      EXPECT_EQ(Dump(json_object_get(c.get(), "datas")), "[]");
      EXPECT_EQ(Int(c.get(), "userID"), 1);
      EXPECT_EQ(Int(c.get(), "status"), 254);
    }
    if (std::strstr(row.request, "usercodenumget")) {
      EXPECT_EQ(Int(c.get(), "usernum"), 0);
    }
    if (std::strstr(row.request, "usercodelist")) {
      EXPECT_EQ(Dump(json_object_get(c.get(), "datas")),
                R"([{"password":"9876","status":1,"userID":1},{"status":0,"userID":2}])");
      EXPECT_EQ(Int(c.get(), "usernum"), 20);
    }
  }
  const auto lines = LoggedSinceMark();
  EXPECT_GT(lines.size(), 10u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.find("9876"), std::string::npos) << line;
    EXPECT_EQ(line.find("39 38 37 36"), std::string::npos) << line;
    EXPECT_EQ(line.find("39383736"), std::string::npos) << line;
  }
}

TEST_F(AssociationCommands, UsercodeGrabQueuesTheReadOut) {
  auto quick = [this] {
    std::lock_guard<std::mutex> g(m_->quickJobsLock);
    std::vector<uint32_t> out;
    for (const auto& j : m_->quickJobs) out.push_back(j->typeAndFlags);
    m_->quickJobs.clear();
    return out;
  };
  quick();
  EXPECT_EQ(Int(Control(R"("cmd":"usercodegrab","uid":261)").get(), "respcode"), 100);
  EXPECT_EQ(quick(), std::vector<uint32_t>{JOB_ZWAVE_USERCODE_GET_ALL | JOB_FLAG_SEND_NOW});
  EXPECT_EQ(Int(Control(R"("cmd":"usercodegrab","uid":517)").get(), "respcode"), 100);
  EXPECT_TRUE(quick().empty());
}

// The user-code digits as their byte values: of the last report when it is of the asked user; of the
// channel's stored code when a report of another user came in between.
TEST_F(AssociationCommands, UsercodeDigitsShowAsByteValuesOfTheAskedUser) {
  ChInfoPtr base = GetBaseChannel(dev_);
  base->sensorType = SENSOR_TYPE_USERCODE;
  base->valueArea[0] = 5;
  ASSERT_EQ(SetUsercodeValue(base.get(), 2, 1, reinterpret_cast<const uint8_t*>("98765"), 5), 1);
  SetLastUserCode(1, 1, reinterpret_cast<const uint8_t*>("1290"), 4);
  const struct {
    uint16_t gid;
    uint8_t user;
    const char* datas;
    int status;
  } rows[] = {
      {kGid, 1, R"([{"code":"49","key":"1"},{"code":"50","key":"2"},{"code":"57","key":"3"},{"code":"48","key":"4"}])",
       1},
      {kGid, 2,
       R"([{"code":"57","key":"1"},{"code":"56","key":"2"},{"code":"55","key":"3"},{"code":"54","key":"4"},)"
       R"({"code":"53","key":"5"}])",
       1},
      {kGid, 3, "[]", 254},
      {0x0106, 1, "[]", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.user);
    uint8_t status = 0;
    EXPECT_EQ(Dump(GetUsercodeJsonArray(m_, row.gid, row.user, &status).get()), row.datas);
    EXPECT_EQ(status, row.status);
  }
}

}  // namespace
}  // namespace sdktest
