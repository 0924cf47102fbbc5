// The web module's D-Bus client on the test bus, outside the server: a child's connection found by
// its thread, replies without a value, the list fetchers against fake services and the platform
// stand-in.
#include <apr_general.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "dbus_client.h"
#include "fake_daemons.h"
#include "gateway_env.h"

namespace dravon::webapi {
namespace {

using dravon::test::FakeDaemon;
using ::testing::ElementsAre;

// A request of a server child whose connection was opened on this thread.
class ChildRequest {
 public:
  ChildRequest() {
    apr_initialize();
    apr_pool_create(&process_pool_, nullptr);
    apr_pool_create(&request_pool_, process_pool_);
    process_.pool = process_pool_;
    server_.process = &process_;
    request_.pool = request_pool_;
    request_.server = &server_;
    DbusData* data = dbus_init(process_pool_);
    apr_pool_cleanup_register(process_pool_, data, dbus_plain_cleanup_func, dbus_plain_cleanup_func);
    apr_pool_userdata_set(data, getChildKey(process_pool_, current_tid()), apr_pool_cleanup_null, process_pool_);
  }
  ~ChildRequest() {
    apr_pool_destroy(process_pool_);
    apr_terminate();
  }
  request_rec* r() { return &request_; }

 private:
  apr_pool_t* process_pool_ = nullptr;
  apr_pool_t* request_pool_ = nullptr;
  process_rec process_{};
  server_rec server_{};
  request_rec request_{};
};

class DbusClient : public ::testing::Test {
 protected:
  dravon::test::GatewayEnv env_;
  FakeDaemon sysguard_{"com.dravon-tech.www.sysguard"};
  FakeDaemon sdk_{"com.dravon-tech.www.sdk"};
};

TEST_F(DbusClient, RepliesWithoutAValueGiveEachWrappersOwnAnswer) {
  sdk_.on_raw("com.DravonTech.test", "empty", [](DBusMessage*) {});
  sdk_.start();
  ChildRequest req;
  const DbusTarget empty{"com.dravon-tech.www.sdk", "com.DravonTech.test", "empty", 1000};
  EXPECT_STREQ(apache_dbus_string_message(req.r(), "x", empty.dest, empty.iface, empty.member), "(null)");
  EXPECT_EQ(apache_dbus_send_str_ret_str(req.r(), "x", empty), nullptr);
  EXPECT_EQ(apache_dbus_send_int_ret_int(req.r(), 1, empty), -1);
  // A name nobody owns answers at once with an error: no reply.
  EXPECT_EQ(apache_dbus_string_message(req.r(), "x", "com.dravon-tech.www.nobody", "a.b", "c"), nullptr);
  EXPECT_EQ(apache_dbus_commit_nvram(req.r(), "com.dravon-tech.www.nobody", "a.b"), 0);
  // Text that is not UTF-8 cannot go on the bus: nothing is sent.
  EXPECT_EQ(apache_dbus_send_str_ret_int(req.r(), "\xff", empty), -1);
  EXPECT_EQ(sdk_.received("empty").size(), 3u);
}

TEST_F(DbusClient, AnotherThreadHasNoConnection) {
  sdk_.on_string("com.DravonTech.json.command", "command", [](const std::string&) { return "{}"; });
  sdk_.start();
  ChildRequest req;
  const char* from_other = "unset";
  std::thread([&] {
    from_other = apache_dbus_string_message(req.r(), "{}", "com.dravon-tech.www.sdk", "com.DravonTech.json.command",
                                            "command");
  }).join();
  EXPECT_EQ(from_other, nullptr);
  EXPECT_TRUE(sdk_.received("command").empty());
  EXPECT_STREQ(apache_dbus_string_message(req.r(), "{}", "com.dravon-tech.www.sdk", "com.DravonTech.json.command",
                                          "command"),
               "{}");
}

TEST_F(DbusClient, ListFetchers) {
  sysguard_.on_raw("com.DravonTech.watchdog.oom", "getList", [](DBusMessage* reply) {
    dbus::Writer w(reply);
    dbus::Writer s = w.open_struct();
    s << int32_t{1} << "init" << "0\n" << int32_t{42} << "dravon-sdk" << "15\n" << int32_t{77} << "app";
    w.close_container(s);
  });
  sysguard_.start();
  sdk_.on_raw("com.DravonTech.memory", "getAllocated", [](DBusMessage* reply) {
    dbus::Writer w(reply);
    dbus::Writer s = w.open_struct();
    s << "addr: 0x1, func: main, line: 3" << "allocMemSize: 16";
    w.close_container(s);
  });
  sdk_.start();
  ChildRequest req;

  ListHead* oom = dravon_dbus_message_get_oom_score_list(req.r());
  ASSERT_NE(oom, nullptr);
  std::vector<std::string> rows;
  list_for_each<OomEntry>(oom, [&](OomEntry* e) {
    rows.push_back(std::to_string(e->pid) + " " + e->command + " " + e->oomScore);
  });
  EXPECT_THAT(rows, ElementsAre("1 init 0\n", "42 dravon-sdk 15\n", "77 app "));

  std::vector<std::string> lines;
  ListHead* mem = dravon_dbus_message_get_allocatedMem_list(req.r());
  ASSERT_NE(mem, nullptr);
  list_for_each<AllocatedMem>(mem, [&](AllocatedMem* m) { lines.push_back(m->text); });
  EXPECT_THAT(lines, ElementsAre("addr: 0x1, func: main, line: 3", "allocMemSize: 16"));

  // The platform stand-in's NVRAM listing and Wi-Fi scan.
  lines.clear();
  ListHead* nv = dravon_dbus_message_get_nvram_list(req.r(), "lan_");
  ASSERT_NE(nv, nullptr);
  list_for_each<NvramList>(nv, [&](NvramList* n) { lines.push_back(n->line); });
  EXPECT_THAT(lines, ElementsAre("lan_ipaddr=127.0.0.1", "lan_netmask=255.0.0.0"));
  lines.clear();
  ListHead* ssids = dravon_dbus_message_wifi_ssid_refresh(req.r());
  ASSERT_NE(ssids, nullptr);
  list_for_each<SsidNode>(ssids, [&](SsidNode* s) { lines.push_back(s->ssid); });
  EXPECT_THAT(lines, ElementsAre("DemoNet", "Neighbour"));
}

TEST_F(DbusClient, ASsidScanNotAnsweredInTimeGivesNothing) {
  FakeDaemon slow_platform("com.dravon-tech.www.platform");
  slow_platform.on_raw("com.DravonTech.platform.wifi.ssid", "refresh", [](DBusMessage*) {
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
  });
  slow_platform.start();  // replaces the stand-in as the name's owner
  ChildRequest req;
  EXPECT_EQ(dravon_dbus_message_wifi_ssid_refresh(req.r()), nullptr);
}

}  // namespace
}  // namespace dravon::webapi
