// The platform stand-in on a private bus, driven as the gateway and the README drive it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/wait.h>

#include <memory>
#include <optional>
#include <string>

#include "dravon/fileio.h"
#include "dravon/nvram.h"
#include "../common/planted_files.h"
#include "gateway_env.h"

namespace {

using dravon::test::GatewayEnv;
using dravon::test::GatewayOptions;
using dravon::test::run;

constexpr const char* kDest = "--dest=com.dravon-tech.www.platform";

// dbus-send on the test bus; its printed reply.
std::string dbus_send(const std::string& iface_member, std::vector<std::string> args, int timeout_ms = 3000) {
  std::vector<std::string> argv{"dbus-send", "--system", "--print-reply", "--reply-timeout=" + std::to_string(timeout_ms),
                                kDest, "/com/DravonTech/test", iface_member};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv).out;
}

TEST(PlatformProcess, NvramGetReturnsWhatSetStoredAndSurvivesARestart) {
  GatewayEnv env;
  EXPECT_NE(dbus_send("com.DravonTech.platform.nvram.get", {"string:jsonsetall_number"}).find("string \"\""),
            std::string::npos)
      << "a key never set reads as the empty text";
  EXPECT_NE(dbus_send("com.DravonTech.platform.nvram.set", {"string:jsonsetall_number", "string:1702800000"})
                .find("string \"1702800000\""),
            std::string::npos)
      << "set replies with the stored value";
  EXPECT_NE(dbus_send("com.DravonTech.platform.nvram.get", {"string:jsonsetall_number"}).find("string \"1702800000\""),
            std::string::npos);
  EXPECT_NE(dbus_send("com.DravonTech.platform.nvram.commit", {"string:commit"}).find("int32 1"), std::string::npos);
  // The library reads the same store (block 1), and a restarted platform still has it.
  EXPECT_STREQ(nvram_bufget(1, "jsonsetall_number"), "1702800000");
  env.restart_platform();
  EXPECT_NE(dbus_send("com.DravonTech.platform.nvram.get", {"string:jsonsetall_number"}).find("string \"1702800000\""),
            std::string::npos);
  // Seeded from the defaults file; getList lists "key=value" lines by prefix.
  std::string list = dbus_send("com.DravonTech.platform.nvram.getList", {"string:lan_"});
  EXPECT_NE(list.find("\"lan_ipaddr=127.0.0.1\""), std::string::npos) << list;
  EXPECT_EQ(list.find("wan_"), std::string::npos) << list;
}

// Oversized settings: a set past the block is answered with an error and stores nothing; the
// platform stays on the bus and its list stays within a block, even over a store that an older
// version let grow.
TEST(PlatformProcess, NvramSetsPastTheBlockAreRefusedAndTheListStaysSmall) {
  GatewayEnv env;
  auto set = [&](const std::string& key, const std::string& value, std::string* error) {
    dravon::dbus::Message msg(dbus_message_new_method_call("com.dravon-tech.www.platform", "/com/DravonTech/test",
                                                           "com.DravonTech.platform.nvram", "set"));
    EXPECT_TRUE(msg && dravon::dbus::append_args(msg.get(), key, value));
    dravon::dbus::Message reply = env.client().call(msg.get(), 5000, error);
    std::string stored;
    return reply && dravon::dbus::read_args(reply.get(), stored) ? std::optional<std::string>(stored) : std::nullopt;
  };
  std::string error;
  EXPECT_EQ(set("jsonsetuserdata", "small", &error), "small");
  for (int i = 0; i < 10; ++i) {
    error.clear();
    EXPECT_EQ(set("jsonsetuserdata" + std::to_string(i), std::string(950 * 1024, 'u'), &error), std::nullopt);
    EXPECT_NE(error.find("block is full"), std::string::npos) << error;
  }
  EXPECT_NE(dbus_send("com.DravonTech.platform.nvram.get", {"string:jsonsetuserdata"}).find("string \"small\""),
            std::string::npos);
  EXPECT_LE(dravon::nvram::used_bytes(dravon::nvram::load(1)), dravon::nvram::kBoardBlockSize);
  EXPECT_NE(dbus_send("com.DravonTech.platform.nvram.getList", {"string:"}, 5000).find("lan_ipaddr=127.0.0.1"),
            std::string::npos);

  dravon::nvram::Block grown = dravon::nvram::load(1);
  for (int i = 0; i < 10; ++i) grown["old" + std::to_string(i)] = std::string(950 * 1024, 'o');
  ASSERT_TRUE(dravon::nvram::store(1, grown));
  const std::string list = dbus_send("com.DravonTech.platform.nvram.getList", {"string:"}, 5000);
  EXPECT_NE(list.find("array ["), std::string::npos) << list.substr(0, 200);
  EXPECT_LE(list.size(), 2 * dravon::nvram::kBoardBlockSize);
  EXPECT_TRUE(env.wait_for_name("com.dravon-tech.www.platform"));
}

// The platform process ends when the bus drops it, so that the watchdog starts a new one instead of
// one that hears nothing.
TEST(PlatformProcess, EndsWhenTheBusDropsIt) {
  dravon::test::TempRoot root;
  auto bus = std::make_unique<dravon::test::TestBus>(root.path());
  dravon::test::Process platform = dravon::test::Process::start({dravon::test::platform_program()});
  ASSERT_TRUE(dravon::test::eventually([] {
    return dbus_send("com.DravonTech.platform.admin.getModel", {"string:getModel"}, 500).find("KVQB") !=
           std::string::npos;
  }));
  bus.reset();
  const auto status = platform.wait(std::chrono::seconds(10));
  ASSERT_TRUE(status.has_value()) << "still running without its bus";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);
}

TEST(PlatformProcess, ModelComesFromTheSetting) {
  {
    GatewayEnv env;
    EXPECT_NE(dbus_send("com.DravonTech.platform.admin.getModel", {"string:getModel"}).find("string \"KVQB\""),
              std::string::npos);
  }
  GatewayEnv env(GatewayOptions{true, "model=KVQC\n", ""});
  EXPECT_NE(dbus_send("com.DravonTech.platform.admin.getModel", {"string:getModel"}).find("string \"KVQC\""),
            std::string::npos);
}

TEST(PlatformProcess, DoSystemRecordsEveryLineAndRunsNoneByDefault) {
  GatewayEnv env;
  std::string out = dbus_send("com.DravonTech.platform.admin.doSystem", {"string:killall -SIGUSR1 sysguard &"});
  EXPECT_NE(out.find("int32 0"), std::string::npos) << out;
  dbus_send("com.DravonTech.platform.admin.reboot", {"int32:3"});
  EXPECT_EQ(dravon::read_file(env.root() / "/var/log/doSystem.log"),
            std::string("killall -SIGUSR1 sysguard &\nplatform: reboot\n"));
}

// Whatever a local user plants at the record's path is not written through and holds nothing up:
// every call is still answered.
TEST(PlatformProcess, APlantedRecordIsNeitherWrittenThroughNorWaitedOn) {
  GatewayEnv env;
  const std::string record = env.root() / "/var/log/doSystem.log";
  for (auto planted : dravon::test::kAllPlanted) {
    SCOPED_TRACE(dravon::test::planted_name(planted));
    dravon::test::Plant plant(planted, record, env.root() / "/etc/passwd");
    EXPECT_NE(dbus_send("com.DravonTech.platform.admin.doSystem", {"string:checkuimage\nroot::0:0::/:/bin/sh"})
                  .find("int32 0"),
              std::string::npos);
    EXPECT_NE(dbus_send("com.DravonTech.platform.admin.reboot", {"int32:3"}).find("int32 1"), std::string::npos);
    plant.expect_untouched();
  }
}

TEST(PlatformProcess, DoSystemRunsOnlyTheGatewaysOwnProgramsWithTheirWords) {
  GatewayEnv env0(GatewayOptions{false, "", ""});
  // A stand-in "update" that writes its arguments one per line.
  std::string bin = env0.root() / "/bin";
  dravon::make_dirs(bin);
  std::string marker = env0.root() / "/args";
  dravon::write_file_atomic(bin + "/update", "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " + marker + "\nexit 7\n",
                            0755);
  dravon::write_file_atomic(bin + "/evil", "#!/bin/sh\ntouch " + marker + "\n", 0755);
  dravon::write_file_atomic(env0.root() / "/etc/platform.conf",
                            "programs_dir=" + bin + "\nnvram_defaults=" + dravon::test::source_dir() +
                                "/platform/nvram.defaults\n");
  dravon::test::Process platform = dravon::test::Process::start({dravon::test::platform_program()});
  ASSERT_TRUE(env0.wait_for_name("com.dravon-tech.www.platform"));

  // Not a gateway program, or not a simple command: recorded, never run.
  for (const char* line : {"evil", "update -k x; evil", "update $(evil)"})
    EXPECT_NE(dbus_send("com.DravonTech.platform.admin.doSystem", {std::string("string:") + line}).find("int32 0"),
              std::string::npos);
  struct stat st;
  EXPECT_NE(::stat(marker.c_str(), &st), 0);

  // A foreground run answers with the exit status; quoted words arrive whole.
  std::string out = dbus_send("com.DravonTech.platform.admin.doSystem",
                              {"string:update -k '/tmp/u Image' -m 'KV;QB' -r 3"});
  EXPECT_NE(out.find("int32 7"), std::string::npos) << out;
  EXPECT_EQ(dravon::read_file(marker), std::string("-k\n/tmp/u Image\n-m\nKV;QB\n-r\n3\n"));

  // In the background: answered at once, run all the same.
  ::unlink(marker.c_str());
  out = dbus_send("com.DravonTech.platform.admin.doSystem", {"string:update -r 1 &"});
  EXPECT_NE(out.find("int32 0"), std::string::npos) << out;
  EXPECT_TRUE(dravon::test::eventually([&] { return dravon::read_file(marker) == std::string("-r\n1\n"); }));
}

// The stand-in waits for its stop signals with them blocked; what it starts gets none blocked, so
// that a "killall" ends it.
TEST(PlatformProcess, StartedProgramsHaveNoSignalBlocked) {
  GatewayEnv env0(GatewayOptions{false, "", ""});
  std::string bin = env0.root() / "/bin";
  dravon::make_dirs(bin);
  std::string marker = env0.root() / "/status";
  // A program that copies its own status as it was started (a shell would reset its mask first).
  ASSERT_EQ(::symlink("/bin/dd", (bin + "/update").c_str()), 0);
  dravon::write_file_atomic(env0.root() / "/etc/platform.conf", "programs_dir=" + bin + "\n");
  dravon::test::Process platform = dravon::test::Process::start({dravon::test::platform_program()});
  ASSERT_TRUE(env0.wait_for_name("com.dravon-tech.www.platform"));
  dbus_send("com.DravonTech.platform.admin.doSystem", {"string:update if=/proc/self/status of=" + marker + " status=none"});
  std::string status = dravon::read_file(marker).value_or("");
  EXPECT_NE(status.find("\nSigBlk:\t0000000000000000\n"), std::string::npos) << status;
}

}  // namespace
