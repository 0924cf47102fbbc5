// The configuration files: framing bytes, reading rules, load with its fall-back to a backup,
// saves that never leave a torn file, backup rotation, restore and reset.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "app/config_files.h"
#include "dravon/clock.h"
#include "dravonlog.h"
#include "store_fixture.h"

namespace dravon {

// The step's name, for test names and failure messages.
inline const char* writeStepName(WriteStep step) {
  static const char* const names[] = {"create", "chmod", "write", "sync", "close", "rename", "sync_folder"};
  const auto i = static_cast<size_t>(step);
  return i < sizeof names / sizeof names[0] ? names[i] : "unknown";
}
inline void PrintTo(WriteStep step, std::ostream* os) { *os << writeStepName(step); }

}  // namespace dravon

namespace app::test {
namespace {

using dravon::writeStepName;

std::string framed(const std::string& text) {
  uint32_t L = static_cast<uint32_t>(text.size() + 1);
  std::string out;
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(L >> shift));
  return out + text + std::string(1, '\0');
}

const char* const kSceneA = R"({"scenes":[{"title":"A"}]})";
const char* const kSceneB = R"({"scenes":[{"title":"B"}]})";

class ConfigFiles : public StoreTest {
 protected:
  void put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(dravon::write_file_atomic(dataFile(name), bytes));
  }
  std::optional<std::string> bytes(const std::string& name) { return dravon::read_file(dataFile(name)); }
  // The titles of the configured scenes, one after the other.
  std::string sceneTitles() {
    std::lock_guard<std::mutex> lock(scenesList_mutex);
    std::string titles;
    for (const auto& s : scenesListHead) titles += s->title;
    return titles;
  }
  int leftovers() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(root_.path() + "/mnt/DravonData"))
      n += e.path().filename().string().find(".json.") != std::string::npos;
    return n;
  }
};

TEST_F(ConfigFiles, WritesTheFraming) {
  dravon::ManualClock clock(std::chrono::system_clock::from_time_t(1600000000));
  dravon::Clock::install(&clock);
  std::string text(500, 'x');
  EXPECT_EQ(bufWriteToFile(dataFile("f"), text, 501), 0);
  dravon::Clock::install(nullptr);
  std::string file = bytes("f").value_or("");
  ASSERT_EQ(file.size(), 505u);
  EXPECT_EQ(file.substr(0, 4), std::string("\xF5\x01\x00\x00", 4));
  EXPECT_EQ(file.back(), '\0');
  EXPECT_EQ(appContig_ts, 1600000000);
  EXPECT_EQ(bufWriteToFile(dataFile("f"), text, 500), -1);

  parseAll(kSceneA);
  ASSERT_EQ(saveJsonToFlash(), 0);
  EXPECT_EQ(bytes("appSetup.json"), framed(getAllAppConfigText()));
  struct stat st;
  ASSERT_EQ(stat(dataFile("appSetup.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the file holds passwords and tokens";
  EXPECT_EQ(getDat(), getAllAppConfigText());
}

TEST_F(ConfigFiles, ReadsFramedFiles) {
  struct {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;
    bool stays;
  } cases[] = {
      {"framed", framed("{}"), "{}", true},
      {"two-byte prefix", std::string("\x05\x00{\"a\":1}", 9), "{\"a\":1}", true},
      {"short", std::string("\x01\x00\x00", 3), std::nullopt, true},
      {"empty", "", std::nullopt, false},
      {"torn", framed("{\"scenes\":[]}").substr(0, 10), std::nullopt, true},
      {"length too small", std::string("\x02\x00\x00\x00{}\0", 7), std::nullopt, true},
  };
  for (const auto& c : cases) {
    put("f", c.bytes);
    EXPECT_EQ(jsonStrReadFromFile(dataFile("f")), c.text) << c.name;
    EXPECT_EQ(access(dataFile("f").c_str(), F_OK) == 0, c.stays) << c.name;
  }
  EXPECT_EQ(jsonStrReadFromFile(dataFile("missing")), std::nullopt);
}

TEST_F(ConfigFiles, LoadFallsBackToTheNewestBackupThatParses) {
  std::string torn = framed(kSceneA).substr(0, 12);
  struct {
    const char* name;
    std::optional<std::string> live, bak, bak2;
    int result;
    const char* loaded;
  } cases[] = {
      {"live", framed(kSceneA), framed(kSceneB), std::nullopt, 1, "A"},
      {"missing live file loads nothing", std::nullopt, framed(kSceneB), std::nullopt, -1, ""},
      {"torn live file", torn, framed(kSceneB), std::nullopt, 1, "B"},
      {"empty live file", std::string(), framed(kSceneB), std::nullopt, 1, "B"},
      {"text that does not parse", framed("{\"scenes\":"), torn, framed(kSceneB), 1, "B"},
      {"nothing parses", torn, framed("[1]"), std::nullopt, -1, ""},
  };
  for (const auto& c : cases) {
    for (const char* f : {"appSetup.json", "appSetup.json_bak", "appSetup.json_bak2"}) unlink(dataFile(f).c_str());
    if (c.live) put("appSetup.json", *c.live);
    if (c.bak) put("appSetup.json_bak", *c.bak);
    if (c.bak2) put("appSetup.json_bak2", *c.bak2);
    EXPECT_EQ(appConfigParser(), c.result) << c.name;
    EXPECT_EQ(sceneTitles(), c.loaded) << c.name;
    if (c.live && !c.live->empty()) {
      EXPECT_EQ(bytes("appSetup.json"), c.live) << c.name << ": the file stays";
    }
  }
}

TEST_F(ConfigFiles, LoadReplacesTheListsAndEnsuresTheAlarm) {
  parseAll(R"({"scenes":[{"title":"old"}],"alarm":{"duration":9}})");
  put("appSetup.json", framed(kSceneA));
  engine_.signals.clear();
  EXPECT_EQ(appConfigInit(), 1);
  EXPECT_TRUE(sectionHolds("scenes", R"([{"title":"A"}])"));
  std::optional<Alarm> alarm = alarmSettings();
  ASSERT_TRUE(alarm);
  EXPECT_EQ(alarm->duration, 3);
  EXPECT_EQ(alarm->siren_type, 1);
  EXPECT_EQ(alarm->trigger_duration, 3);
  ASSERT_EQ(engine_.signals.size(), 1u);
  EXPECT_EQ(engine_.signals[0].first, "jsongetall");
}

TEST_F(ConfigFiles, SecretsStayOutOfTheLog) {
  parseAll(R"({"cameras":[{"uid":"c","password":"s3cretA"}],"rooms":[{"title":"R","camera_password":"s3cretB",
    "extra_camera":[{"camera":"e","camera_password":"s3cretC"}]}],
    "registeredDevices":[{"token":"s3cretD","password":"s3cretE"}]})");
  ASSERT_EQ(saveJsonToFlash(), 0);
  ASSERT_EQ(appConfigParser(), 1);
  bool sawMaskedText = false;
  for (int n = setLastLogNum(400); n > 0; --n) {
    DravonLog* log = dravon_log_driver_read();
    if (!log) break;
    std::string msg = log->msg ? log->msg : "";
    freeDravonLog(log);
    EXPECT_EQ(msg.find("s3cret"), std::string::npos) << msg;
    sawMaskedText |= msg.find("jsonStr:") != std::string::npos && msg.find("\"password\":\"***\"") != std::string::npos;
  }
  EXPECT_TRUE(sawMaskedText);
}

TEST(LoggableJsonText, MasksSecretsAndHidesWhatIsNotJson) {
  struct {
    const char* in;
    const char* out;
  } cases[] = {{R"({"rooms":[{"camera_password":"x","title":"R"}]})", R"({"rooms":[{"camera_password":"***","title":"R"}]})"},
               {R"(["a",{"token":"t","password":5}])", R"(["a",{"password":5,"token":"***"}])"},
               {R"({"token":{"password":"p","n":1}})", R"({"token":{"n":1,"password":"***"}})"},
               {R"({"password":"s3cret)", "(19 characters, not JSON)"}};
  for (const auto& c : cases) EXPECT_EQ(loggableJsonText(c.in), c.out) << c.in;
}

TEST_F(ConfigFiles, ReloadRestoresTheOldestPendingAlarm) {
  for (const char* title : {"first", "second"}) {
    Owned<HomeSceneResume> r = callocHomeSceneResume();
    r->scene = callocScene();
    r->scene->title = title;
    listAppend(std::move(r), resumeHomeSceneListHead);
  }
  appConfigParser();
  EXPECT_EQ(engine_.scenesRun, std::vector<std::string>{"first"});
  ASSERT_EQ(getListObjNum(resumeHomeSceneListHead), 1);
  EXPECT_EQ(resumeHomeSceneListHead.front()->scene->title, "second");
}

// Every step of a save, failed or interrupted by the process's death, leaves the old file or the
// new one whole.
class SaveInterrupted : public ConfigFiles, public ::testing::WithParamInterface<dravon::WriteStep> {
 protected:
  static inline dravon::WriteStep target;
  void SetUp() override {
    ConfigFiles::SetUp();
    parseAll(kSceneA);
    ASSERT_EQ(saveJsonToFlash(), 0);
    old_ = bytes("appSetup.json").value_or("");
    parseAll(kSceneB);
    new_ = framed(getAllAppConfigText());
    target = GetParam();
  }
  void TearDown() override {
    dravon::set_write_step_hook(nullptr);
    ConfigFiles::TearDown();
  }
  std::string old_, new_;
};

TEST_P(SaveInterrupted, AFailedStepKeepsTheOldFile) {
  int64_t stamp = appContig_ts = 77;
  dravon::set_write_step_hook([](dravon::WriteStep s) { return s != target; });
  EXPECT_EQ(saveJsonToFlash(), -1);
  dravon::set_write_step_hook(nullptr);
  // Only the folder's sync comes after the new file took the old one's place.
  EXPECT_EQ(bytes("appSetup.json"), GetParam() == dravon::WriteStep::sync_folder ? new_ : old_);
  EXPECT_EQ(appContig_ts, stamp);
  EXPECT_EQ(leftovers(), 0);
}

TEST_P(SaveInterrupted, ADeathAtAnyStepLeavesAWholeFile) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dravon::set_write_step_hook([](dravon::WriteStep s) {
      if (s == target) _exit(0);
      return true;
    });
    saveJsonToFlash();
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the save reached the step";
  std::string now = bytes("appSetup.json").value_or("");
  EXPECT_TRUE(now == old_ || now == new_);
  EXPECT_EQ(now == new_, GetParam() >= dravon::WriteStep::sync_folder);
  // A death between the temporary file's creation and the rename leaves it behind; the next start
  // removes it, and only it.
  const bool left = GetParam() > dravon::WriteStep::create && GetParam() < dravon::WriteStep::sync_folder;
  EXPECT_EQ(leftovers(), left ? 1 : 0);
  for (const char* other : {"notes.txt", "other.json.AbC123", "appSetup.json.old", "appSetup.json.AbC12345"})
    put(other, other);
  EXPECT_EQ(appConfigInit(), 1);
  EXPECT_EQ(bytes("appSetup.json"), now);
  for (const char* other : {"notes.txt", "other.json.AbC123", "appSetup.json.old", "appSetup.json.AbC12345"}) {
    EXPECT_EQ(bytes(other), other) << "untouched";
    ::unlink(dataFile(other).c_str());
  }
  EXPECT_EQ(leftovers(), 0);
}

std::string stepName(const ::testing::TestParamInfo<dravon::WriteStep>& i) { return writeStepName(i.param); }

INSTANTIATE_TEST_SUITE_P(Steps, SaveInterrupted,
                         ::testing::Values(dravon::WriteStep::create, dravon::WriteStep::chmod, dravon::WriteStep::write,
                                           dravon::WriteStep::sync, dravon::WriteStep::close, dravon::WriteStep::rename,
                                           dravon::WriteStep::sync_folder),
                         stepName);

TEST_F(ConfigFiles, BackupRotationAndRestore) {
  put("appSetup.json", framed(kSceneA));
  chmod(dataFile("appSetup.json").c_str(), 0640);
  EXPECT_EQ(backupConfig(), 1);
  EXPECT_EQ(bytes("appSetup.json_bak"), framed(kSceneA));
  struct stat live, copy;
  ASSERT_EQ(stat(dataFile("appSetup.json").c_str(), &live), 0);
  ASSERT_EQ(stat(dataFile("appSetup.json_bak").c_str(), &copy), 0);
  EXPECT_EQ(copy.st_mode & 0777, 0640u);
  EXPECT_EQ(copy.st_mtim.tv_sec, live.st_mtim.tv_sec);
  EXPECT_EQ(copy.st_mtim.tv_nsec, live.st_mtim.tv_nsec);

  put("appSetup.json", framed(kSceneB));
  EXPECT_EQ(backupConfig(), 2);
  EXPECT_EQ(bytes("appSetup.json_bak2"), framed(kSceneA));
  EXPECT_EQ(bytes("appSetup.json_bak"), framed(kSceneB));

  put("scheduleResumeScene.json", framed("[]"));
  put("scheduleResumeScene.json_bak", framed("[1]"));
  EXPECT_EQ(backupConfig(), 4);
  EXPECT_EQ(bytes("scheduleResumeScene.json_bak2"), framed("[1]"));

  put("appSetup.json", framed(R"({"scenes":[{"title":"C"}]})"));
  EXPECT_EQ(restoreConfig(2), 2);
  EXPECT_EQ(bytes("appSetup.json"), framed(kSceneB));
  EXPECT_EQ(bytes("scheduleResumeScene.json"), framed("[1]"));
  EXPECT_EQ(sceneTitles(), "B");
  unlink(dataFile("scheduleResumeScene.json_bak").c_str());
  EXPECT_EQ(restoreConfig(1), 1);
  EXPECT_EQ(sceneTitles(), "B");
}

TEST_F(ConfigFiles, ResetDeletesTheFilesNotTheLists) {
  parseAll(kSceneA);
  ASSERT_EQ(saveJsonToFlash(), 0);
  put("scheduleResumeScene.json", framed("[]"));
  std::atomic<bool> done{false};
  std::thread reset;
  {
    std::lock_guard<std::mutex> lock(app_config_mutex);
    reset = std::thread([&] {
      resetConfig();
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done) << "the reset waits for the other file operations";
  }
  reset.join();
  EXPECT_FALSE(bytes("appSetup.json"));
  EXPECT_FALSE(bytes("scheduleResumeScene.json"));
  EXPECT_EQ(sceneTitles(), "A");
  EXPECT_EQ(saveJsonToFlash(), 0);
  EXPECT_EQ(bytes("appSetup.json"), framed(getAllAppConfigText()));
}

TEST_F(ConfigFiles, ScheduleResumeFile) {
  RecordList<ResumeSchedule> list;
  Owned<ResumeSchedule> r = callocResumeSchedule();
  r->title = "W";
  r->scene = setNewScene(JsonPtr(json_loads(R"({"title":"S","comps":[{"target":{"dev":2},"value":1}]})", 0, nullptr)).get());
  listAppend(std::move(r), list);
  listAppend(callocResumeSchedule(), list);
  EXPECT_EQ(saveScheduleResumeScene(list), 1);
  EXPECT_EQ(saveScheduleResumeScene(list), 0) << "written only when it changed";
  EXPECT_EQ(jsonStrReadFromFile(dataFile("scheduleResumeScene.json")),
            R"([{"scene":{"ID":0,"comps":[{"target":{"ch":0,"dev":2,"if":0},"value":1}],"icon":"","icon_name":"",)"
            R"("invisible":0,"title":"S"},"title":"W"},{"title":""}])");
  RecordList<ResumeSchedule> loaded;
  EXPECT_EQ(loadScheduleResumeScene(loaded), 1) << "an entry without a scene is not taken";
  EXPECT_EQ(loaded.front()->title, "W");
  EXPECT_EQ(loaded.front()->scene->comps.front()->value, 1);
}

}  // namespace
}  // namespace app::test
