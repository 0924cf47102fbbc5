// Association, configuration and user-code keywords through the dravon-sdk program on a private bus,
// against the independent Z-Wave peer (peer/assoc_network.cjs): a parameter set reads back as the node
// reports it, an association set shows in the node's group, and the lock's codes and number of users
// match the peer's users.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>
#include <jansson.h>

#include "controller.h"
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

using JsonHolder = std::unique_ptr<json_t, void (*)(json_t*)>;

// The reply's "control" of a request to the daemon.
JsonHolder AskControl(const std::string& request) {
  JsonHolder reply(json_loads(AskSdk(request).c_str(), 0, nullptr), json_decref);
  return JsonHolder(json_incref(json_object_get(reply.get(), "control")), json_decref);
}

// The "respcode" of a request's reply.
json_int_t Respcode(const std::string& request) {
  return json_integer_value(json_object_get(AskControl(request).get(), "respcode"));
}

std::string Dump(const json_t* v) {
  if (!v) return "none";
  char* t = json_dumps(v, JSON_COMPACT | JSON_SORT_KEYS | JSON_ENCODE_ANY);
  std::string s(t);
  free(t);
  return s;
}

class AssociationPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetControllerState("/dev/ttyACM0");
    mkdir((root_.path() + "/var").c_str(), 0755);
    out_ = root_.path() + "/var/peer.out";
    ASSERT_TRUE(peer_.start(root_.path() + "/dev/ttyACM0", out_, ZWAVE_PEER_ASSOC_NETWORK)) << Slurp(out_);
  }

  dravon::test::TempRoot root_;
  dravon::test::ZWavePeerLink peer_;
  std::string out_;
};

}  // namespace

TEST_F(AssociationPeer, KeywordsFollowThePeersNodes) {
  dravon::test::TestBus bus(root_.path());
  Process sdk = Process::start({DRAVON_SDK_BIN, "-u", "/dev/ttyACM0", "-s", "/mnt/DravonData"});
  // Interviewed: the switch's two groups and the lock's number of users are known.
  ASSERT_TRUE(eventually(
      [] {
        return Dump(json_object_get(AskControl(R"({"control":{"cmd":"getgroupnumber","uid":258}})").get(), "datas")) ==
                   R"([{"val":"2"}])" &&
               json_integer_value(json_object_get(
                   AskControl(R"({"control":{"cmd":"usercodenumget","uid":259}})").get(), "usernum")) == 5;
      },
      std::chrono::seconds(60)));

  // Configuration: the value set is the one the node reports back.
  EXPECT_EQ(Respcode(R"({"control":{"cmd":"setconfig","uid":258,"datas":[{"key":"3","val":"42","size":"1"}]}})"), 100);
  EXPECT_TRUE(eventually([] {
    return Dump(json_object_get(
               AskControl(R"({"control":{"cmd":"getconfig","uid":258,"datas":[{"key":"3"},{"key":"9"}]}})").get(),
               "datas")) == R"([{"key":"3","val":"42"},{"key":"9","val":"300"}])";
  }));

  // User codes: a new code for user 3, read back digit by digit with the peer's own users.
  EXPECT_EQ(Respcode(R"({"control":{"cmd":"usercodeset","uid":259,"userID":3,"codenum":4,)"
                     R"("code1":52,"code2":51,"code3":50,"code4":49}})"), 100);
  // The interview's read-out of every code runs beside: on a loaded machine the lock's report of
  // the asked user may come after the Get's wait, so the code is asked again until it shows.
  const struct {
    int user;
    const char* datas;
  } codes[] = {
      {3, R"([{"code":"52","key":"1"},{"code":"51","key":"2"},{"code":"50","key":"3"},{"code":"49","key":"4"}])"},
      {2, R"([{"code":"57","key":"1"},{"code":"56","key":"2"},{"code":"55","key":"3"},{"code":"54","key":"4"},)"
          R"({"code":"53","key":"5"}])"},
  };
  for (const auto& c : codes) {
    std::string datas;
    int status = 0;
    EXPECT_TRUE(eventually([&] {
      JsonHolder got = AskControl(R"({"control":{"cmd":"usercodeget","uid":259,"userID":)" + std::to_string(c.user) +
                                  "}}");
      datas = Dump(json_object_get(got.get(), "datas"));
      status = static_cast<int>(json_integer_value(json_object_get(got.get(), "status")));
      return datas == c.datas;
    }, std::chrono::seconds(30)))
        << c.user << ": " << datas;
    EXPECT_EQ(status, 1) << c.user;
  }
  // Every code read out: the list holds the peer's users.
  AskControl(R"({"control":{"cmd":"usercodegrab","uid":259}})");
  EXPECT_TRUE(eventually([] {
    JsonHolder list = AskControl(R"({"control":{"cmd":"usercodelist","uid":259}})");
    const std::string datas = Dump(json_object_get(list.get(), "datas"));
    return json_integer_value(json_object_get(list.get(), "usernum")) == 5 &&
           datas.find(R"({"password":"1234","status":1,"userID":1})") != std::string::npos &&
           datas.find(R"({"password":"98765","status":1,"userID":2})") != std::string::npos &&
           datas.find(R"({"password":"4321","status":1,"userID":3})") != std::string::npos;
  }, std::chrono::seconds(30)));
  // Association (last: once the gateway sees a group while the interview's marks last, it joins the
  // group and assigns a return route, which the package's controller cannot parse): node 3 joins
  // group 2 of node 2, as the node's own group shows.
  EXPECT_EQ(Respcode(R"({"control":{"cmd":"setassociate","uid":258,"assciateuid":259,"associategroup":2}})"), 100);
  // The return route assignment that the package cannot parse holds the link until its time-out:
  // each step may wait behind one.
  EXPECT_TRUE(eventually([&] { return Slurp(out_).find("association group 2 [3]") != std::string::npos; },
                         std::chrono::seconds(30)))
      << Slurp(out_);
  EXPECT_TRUE(eventually([] {
    return Dump(json_object_get(
               AskControl(R"({"control":{"cmd":"getassociate","uid":258,"associategroup":2}})").get(), "datas")) ==
           R"([{"chid":"0","key":"1","uid":"259"},{"key":"2","maxnumber":"3"}])";
  }, std::chrono::seconds(30)));
  EXPECT_EQ(Respcode(R"({"control":{"cmd":"removeassociate","uid":258,"assciateuid":259,"associategroup":2}})"), 100);
  EXPECT_TRUE(eventually([&] { return Slurp(out_).find("association group 2 []") != std::string::npos; },
                         std::chrono::seconds(30)))
      << Slurp(out_);

  sdk.stop();
}
