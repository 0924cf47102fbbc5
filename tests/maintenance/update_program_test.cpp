// The update program as the web module and the watchdog start it: images made by mkimage, the
// flash stand-in, the controller daemon and the watchdog played by a listener on a private bus.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "dravon/dbus.h"
#include "dravon/fileio.h"
#include "dravon/mtd.h"
#include "dravon/nvram.h"
#include "gateway_env.h"
#include "bus_peer.h"
#include "maintenance_support.h"
#include "program_run.h"

namespace {

using dravon::dbus::Request;
using dravon::test::GatewayEnv;
using dravon::test::Process;
using maintenance_test::Peer;
using maintenance_test::flash_bytes;
using maintenance_test::pattern;
using maintenance_test::put_be32;

const std::string kUpdate = UPDATE_BIN;
const std::string kLogcat = LOGCAT_BIN;
constexpr uint32_t kFlashSize = 0x1000000;
constexpr uint32_t kSlot1 = 0x490000, kSlot2 = 0xa40000;

const std::string kAlive1 = "alive 1 /com/DravonTech/signal/update";
const std::string kAlive0 = "alive 0 /com/DravonTech/signal/update";
const std::string kDisconnect = "disconnect 1 /com/DravonTech/update/signal";
const std::string kLogo4 = "LED LOGO 4 /com/DravonTech/update";
const std::string kLogo1 = "LED LOGO 1 /com/DravonTech/update";
const std::string kAround1 = "LED AROUND 1 /com/DravonTech/update";

struct LogLine {
  char level;
  std::string func;
  std::string msg;  // with its newline
};

// The root's log records, as the log viewer prints them.
std::vector<LogLine> log_lines() {
  std::vector<LogLine> out;
  std::istringstream in(dravon::test::run({kLogcat, "-n", "2000"}).out);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string time, level, tag, where;
    fields >> time >> level >> tag >> where;
    std::string msg;
    std::getline(fields, msg);
    if (tag != "update") continue;
    out.push_back({level[0], where.substr(0, where.find(':')), msg.substr(msg.empty() ? 0 : 1) + "\n"});
  }
  return out;
}

size_t log_count(const std::string& msg) {
  size_t n = 0;
  for (const auto& l : log_lines()) n += l.msg == msg;
  return n;
}

// The status texts in the order they were set.
std::vector<std::string> statuses() {
  std::vector<std::string> out;
  for (const auto& l : log_lines())
    if (l.func == "updateStatus") out.push_back(l.msg.substr(0, l.msg.size() - 1));
  return out;
}

// The first address erased for each slot write, in order.
std::vector<std::string> slot_order() {
  std::vector<std::string> out;
  bool next = false;
  for (const auto& l : log_lines()) {
    if (l.msg == "enter updateFlash\n") next = true;
    if (next && l.msg.rfind("erasing flash address ", 0) == 0) {
      out.push_back(l.msg.substr(22, l.msg.size() - 23));
      next = false;
    }
  }
  return out;
}

// A kernel image of `size` bytes made by mkimage, with bytes 0 to 3 set to `magic` when given.
std::string make_image(const GatewayEnv& env, size_t size, uint32_t magic = 0) {
  const std::string data = env.root() / "/payload", out = env.root() / "/image";
  EXPECT_TRUE(dravon::write_file_atomic(data, pattern(size - 64, static_cast<uint32_t>(size))));
  auto r = dravon::test::run({"mkimage", "-A", "mips", "-O", "linux", "-T", "kernel", "-C", "none", "-a",
                              "0x80000000", "-e", "0x80000000", "-n", "gateway", "-d", data, out});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  std::string image = dravon::read_file(out).value_or("");
  EXPECT_EQ(image.size(), size);
  if (magic) put_be32(image, 0, magic);
  return image;
}

// Runs update with `args` to its end; its exit status.
int run_update(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kUpdate};
  argv.insert(argv.end(), args.begin(), args.end());
  auto p = Process::start(argv);
  auto st = p.wait(std::chrono::seconds(20));
  return st && WIFEXITED(*st) ? WEXITSTATUS(*st) : -1;
}

std::string status_query(GatewayEnv& env) {
  auto reply = dravon::dbus::call_method(env.client(), "com.dravon-tech.www.update", "/com/DravonTech/test",
                                         "com.DravonTech.update", "getupdatestatus", 1000, int32_t{1});
  std::string text;
  return reply && dravon::dbus::read_args(reply.get(), text) ? text : "(no reply)";
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class UpdateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dravon::mtd::create_flash({{"ALL", kFlashSize}}));
    dravon::make_dirs(env_.root() / "/tmp");
  }
  void put(const std::string& board_path, const std::string& bytes) {
    ASSERT_TRUE(dravon::write_file_atomic(env_.root() / board_path, bytes));
  }
  std::string board_log() { return dravon::read_file(env_.root() / "/var/log/board.log").value_or(""); }
  void arm(const std::string& rules) { ASSERT_TRUE(dravon::write_file_atomic(dravon::mtd::faults_path(), rules)); }

  GatewayEnv env_;
};

TEST(UpdateProgramModels, KernelImageIsWrittenIntoBothSlotsThenTheBoardRestarts) {
  struct Case {
    std::string model;
    uint32_t magic;       // 0: as mkimage wrote it
    std::string faults;
    std::vector<std::string> progress;  // first and last
    size_t steps;
  } cases[] = {
      {"KVQA", 0, "", {"  8 %", "100 %"}, 12},
      {"KVQB", 0x35162491, "", {"  8 %", "100 %"}, 12},
      {"KVQB_O", 0x35162491, "", {"  8 %", "100 %"}, 12},
      // One compare failure: the attempt is repeated and the count passes the total by one.
      {"KVQC", 0x95418435, "mtd0 flip read\n", {"  8 %", "108 %"}, 13},
  };
  for (const auto& c : cases) {
    GatewayEnv env;  // its NVRAM says the system runs from slot 1
    Peer peer(true);
    ASSERT_TRUE(dravon::mtd::create_flash({{"ALL", kFlashSize}}));
    ASSERT_TRUE(dravon::write_file_atomic(dravon::mtd::faults_path(), c.faults));
    dravon::make_dirs(env.root() / "/tmp");
    const std::string image = make_image(env, 65537, c.magic);
    ASSERT_TRUE(dravon::write_file_atomic(env.root() / "/tmp/uImage", image));

    EXPECT_EQ(run_update({"-k", "/tmp/uImage", "-m", c.model, "-r", "0"}), 0) << c.model;
    EXPECT_EQ(flash_bytes(0, kSlot2, image.size()), image) << c.model;
    EXPECT_EQ(flash_bytes(0, kSlot1, image.size()), image) << c.model;
    EXPECT_EQ(flash_bytes(0, kSlot1 + image.size(), 0x20000 - image.size()), std::string(0x20000 - image.size(), '\xff'));
    EXPECT_EQ(slot_order(), (std::vector<std::string>{"0xa40000", "0x490000"})) << "the other slot first";
    EXPECT_EQ(log_count("cmp_retry: 19\n"), c.faults.empty() ? 0u : 1u) << c.model;

    auto texts = statuses();
    ASSERT_EQ(texts.size(), 4 + c.steps) << c.model;
    EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + 3),
              (std::vector<std::string>{"updating", "checkKernelCRC...", "updateDualImages..."}));
    EXPECT_EQ(texts[3], c.progress[0]);
    EXPECT_EQ(texts[texts.size() - 2], c.progress[1]);
    EXPECT_EQ(texts.back(), "rebooting...");

    EXPECT_EQ(peer.events(5), (std::vector<std::string>{kAlive1, kLogo4, kDisconnect, kLogo1, kAround1})) << c.model;
    EXPECT_EQ(dravon::read_file(env.root() / "/var/log/board.log"), std::string("sync\nreboot\n"));
    EXPECT_EQ(log_count("reboot\n"), 1u);
    EXPECT_FALSE(exists(env.root() / "/tmp/uImage")) << "deleted";
  }
}

TEST_F(UpdateProgram, RefusedKernelImageIsDeletedAndNothingIsWritten) {
  Peer peer(true);
  std::string changed = make_image(env_, 70000, 0x35162491);
  changed[5000] ^= 0x01;
  struct Case {
    const char* what;
    std::string image;  // empty: no file
    std::string error;
  } cases[] = {
      {"a changed byte", changed, "ih_dcrc error.\n"},
      {"another model's image", make_image(env_, 70000), "Bad ih_magic, 0x27051956 0x35162491\n"},
      {"no file", "", env_.root() / "/tmp/uImage not exist.\n"},
  };
  for (const auto& c : cases) {
    peer.clear();
    if (!c.image.empty()) put("/tmp/uImage", c.image);
    EXPECT_EQ(run_update({"-k", "/tmp/uImage", "-m", "KVQB", "-r", "0"}), 0) << c.what;
    EXPECT_EQ(log_count(c.error), 1u) << c.what;
    EXPECT_EQ(flash_bytes(0, kSlot1, 0x10000), std::string(0x10000, '\xff')) << c.what;
    EXPECT_EQ(flash_bytes(0, kSlot2, 0x10000), std::string(0x10000, '\xff')) << c.what;
    EXPECT_FALSE(exists(env_.root() / "/tmp/uImage")) << c.what;
    EXPECT_EQ(statuses().back(), "checkKernelCRC...") << c.what;
    EXPECT_EQ(peer.events(5), (std::vector<std::string>{kAlive1, kLogo4, kLogo1, kAround1, kAlive0})) << c.what;
    EXPECT_EQ(board_log(), "") << "no restart: " << c.what;
  }
}

TEST_F(UpdateProgram, ProgressIsServedOverTheBusWhileTheSlotsAreWritten) {
  Peer peer(true);
  put("/tmp/uImage", make_image(env_, 65537, 0x35162491));
  // Stop at the first erase of the second slot: the first slot's six steps of twelve are done.
  arm("mtd0 hold erase at 0x490000\n");
  auto p = Process::start({kUpdate, "-k", "/tmp/uImage", "-m", "KVQB", "-r", "1"});
  ASSERT_TRUE(dravon::test::eventually([] { return exists(dravon::mtd::held_path()); }, std::chrono::seconds(10)));
  EXPECT_EQ(status_query(env_), " 50 %");

  // A query with the wrong argument gets no reply at all, and is logged as not handled.
  auto bad = dravon::dbus::call_method(env_.client(), "com.dravon-tech.www.update", "/com/DravonTech/test",
                                       "com.DravonTech.update", "getupdatestatus", 300, std::string("1"));
  EXPECT_FALSE(bad);
  size_t unhandled = 0;
  for (const auto& l : log_lines())
    unhandled += l.level == 'W' && l.msg == "DBUS request not handled, method: getupdatestatus, iface: "
                                            "com.DravonTech.update, path: /com/DravonTech/test\n";
  EXPECT_EQ(unhandled, 1u);

  arm("");
  EXPECT_TRUE(dravon::test::eventually([&] { return status_query(env_) == "rebooting..."; }, std::chrono::seconds(10)));
  EXPECT_EQ(board_log(), "") << "not before the -r wait";
  auto st = p.wait(std::chrono::seconds(10));
  ASSERT_TRUE(st && WIFEXITED(*st));
  EXPECT_EQ(WEXITSTATUS(*st), 0);
  EXPECT_EQ(board_log(), "sync\nreboot\n");
}

TEST_F(UpdateProgram, RawImageIsWrittenAtItsOffsetThenTheBoardRestarts) {
  Peer peer(true);
  struct Case {
    std::vector<std::string> address;
    uint32_t offset;
  } cases[] = {{{"-a", "0x20000"}, 0x20000}, {{"-a", "20000"}, 0}, {{}, 0}};
  const std::string raw = pattern(0x18000, 11);
  for (const auto& c : cases) {
    peer.clear();
    ::unlink((env_.root() / "/var/log/board.log").c_str());
    ASSERT_TRUE(dravon::mtd::create_flash({{"ALL", kFlashSize}}));
    put("/tmp/whole.bin", raw);
    std::vector<std::string> args{"-m", "KVQB", "-d", "/tmp/whole.bin", "-r", "-5"};
    args.insert(args.end(), c.address.begin(), c.address.end());
    EXPECT_EQ(run_update(args), 0);
    EXPECT_EQ(flash_bytes(0, c.offset, raw.size()), raw) << c.offset;
    EXPECT_FALSE(exists(env_.root() / "/tmp/whole.bin"));
    EXPECT_EQ(peer.events(5), (std::vector<std::string>{kAlive1, kLogo4, kLogo1, kLogo1, kAround1}));
    EXPECT_EQ(board_log(), "sync\nreboot\n");
  }
}

TEST_F(UpdateProgram, FailedRawWriteEndsAtOnceAndKeepsTheFile) {
  Peer peer(true);
  struct Case {
    const char* what;
    std::string file;  // empty: none
    std::string address;
    size_t attempts;
  } cases[] = {
      {"no file", "", "0x0", 20},
      {"larger than the flash from its offset", pattern(0x20000), "0xff0000", 0},
  };
  const auto quiet = std::chrono::milliseconds(300);
  for (const auto& c : cases) {
    peer.clear();
    if (!c.file.empty()) put("/tmp/whole.bin", c.file);
    size_t failed_before = log_count("writeFileToFlash fail\n");
    EXPECT_EQ(run_update({"-m", "KVQB", "-d", "/tmp/whole.bin", "-a", c.address, "-r", "0"}), 255) << c.what;
    EXPECT_EQ(log_count("writeFileToFlash fail\n") - failed_before, c.attempts) << c.what;
    EXPECT_EQ(exists(env_.root() / "/tmp/whole.bin"), !c.file.empty()) << c.what;
    EXPECT_EQ(peer.events(4, quiet), (std::vector<std::string>{kAlive1, kLogo4, kLogo1})) << c.what;
    EXPECT_EQ(board_log(), "");
    ::unlink((env_.root() / "/tmp/whole.bin").c_str());
  }
}

TEST_F(UpdateProgram, WhenBothSlotsFailTheStatusSaysSoAndTheBoardStays) {
  Peer peer(true);
  ASSERT_TRUE(dravon::nvram::store(0, {{"bootargs", "console=ttyS1,57600n8 init=/init root=/dev/mtdblock8"},
                                       {"bootAddr_1", "slot"},
                                       {"bootAddr_2", "bca40000"}}));
  put("/tmp/uImage", make_image(env_, 70000, 0x35162491));
  EXPECT_EQ(run_update({"-k", "/tmp/uImage", "-m", "KVQB", "-r", "0"}), 0);
  EXPECT_EQ(statuses().back(), "update failed");
  EXPECT_EQ(peer.events(6), (std::vector<std::string>{kAlive1, kLogo4, kDisconnect, kLogo1, kAround1, kAlive0}));
  EXPECT_EQ(board_log(), "");
  EXPECT_FALSE(exists(env_.root() / "/tmp/uImage"));
}

TEST_F(UpdateProgram, WithoutImagesItOnlyTellsTheOthersAndEnds) {
  {
    Peer peer(true);
    EXPECT_EQ(run_update({"-m", "KVQB"}), 0);
    EXPECT_EQ(peer.events(5), (std::vector<std::string>{kAlive1, kLogo4, kLogo1, kAround1, kAlive0}));
  }
  // Without the controller daemon on the bus the LED calls find no one and the run goes on.
  Peer watchdog(false);
  EXPECT_EQ(run_update({"-m", "KVQB"}), 0);
  EXPECT_EQ(watchdog.events(2), (std::vector<std::string>{kAlive1, kAlive0}));
  EXPECT_EQ(log_count("No reply\n"), 3u);
  EXPECT_EQ(board_log(), "");

  // A bad command line ends before anything is sent.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {{{"-x", "-m", "KVQB"}, "parameter error.\n"}, {{"-k", "/tmp/uImage"}, "model string is NULL\n"}};
  for (const auto& c : cases) {
    watchdog.clear();
    EXPECT_EQ(run_update(c.args), 255) << c.error;
    EXPECT_EQ(log_count(c.error), 1u);
    EXPECT_TRUE(watchdog.events(1, std::chrono::milliseconds(300)).empty());
  }
}

TEST(UpdateProgramNoBus, WithoutABusTheFlashIsStillWritten) {
  dravon::test::TempRoot root;
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root / "/no_bus").c_str(), 1);
  ASSERT_TRUE(dravon::mtd::create_flash({{"ALL", kFlashSize}}));
  dravon::make_dirs(root / "/tmp");
  std::string image = maintenance_test::uimage(0x27051956, pattern(1000));
  ASSERT_TRUE(dravon::write_file_atomic(root / "/tmp/uImage", image));
  EXPECT_EQ(run_update({"-k", "/tmp/uImage", "-m", "KVQA"}), 0);
  ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  EXPECT_EQ(flash_bytes(0, kSlot1, image.size()), image);
  EXPECT_EQ(flash_bytes(0, kSlot2, image.size()), image);
  EXPECT_EQ(dravon::read_file(root / "/var/log/board.log"), std::string("sync\nreboot\n"));
  EXPECT_EQ(log_count("dbus_conn_send is NULL.\n"), 1u);
}

}  // namespace
