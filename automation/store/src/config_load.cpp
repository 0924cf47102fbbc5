// The configuration file set: start-up load and reload (falling back to the newest backup that
// parses when the live file is broken or oversized; an oversized file is kept aside first), save,
// backup rotation, restore, reset, and the schedule resume file. Every file operation runs under
// app_config_mutex, which guards the files only.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "app/config_files.h"
#include "app/config_json.h"
#include "app/engine.h"
#include "app/store.h"
#include "dravon/fileio.h"
#include "dravon/paths.h"
#include "framed_file.h"
#include "json_fields.h"
#include "json_build.h"
#include "store_log.h"

namespace app {

const char* const kAppSetupPath = "/mnt/DravonData/appSetup.json";
const char* const kScheduleResumePath = "/mnt/DravonData/scheduleResumeScene.json";

namespace {

std::string fileOf(const char* boardPath, const char* suffix = "") {
  return dravon::root_path(std::string(boardPath) + suffix);
}

JsonPtr parseConfig(const std::string& text) { return parseObject(text.data(), text.size()); }

// Moves each file of the appSetup.json set whose text is over configMaxBytes() to a name of its
// own (keepAside), so that no save, backup rotation or restore replaces it; one log line each.
// Whether the live file was moved. The caller holds app_config_mutex.
bool keepOversizedConfigs() {
  bool liveKept = false;
  for (const char* suffix : {"", "_bak", "_bak2"}) {
    const std::string path = fileOf(kAppSetupPath, suffix);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !framedTextOver(static_cast<uint64_t>(st.st_size), configMaxBytes())) continue;
    const auto bytes = static_cast<long long>(st.st_size);
    if (std::optional<std::string> kept = keepAside(path)) {
      APP_LOG(6, "%s is %lld bytes, over the configuration limit of %zu: not loaded, kept as %s\n", path.c_str(), bytes,
              configMaxBytes(), kept->c_str());
      liveKept = liveKept || !*suffix;
    } else {
      APP_LOG(6, "%s is %lld bytes, over the configuration limit of %zu, and could not be kept aside: %s\n",
              path.c_str(), bytes, configMaxBytes(), std::strerror(errno));
    }
  }
  return liveKept;
}

// The live file's document; when that file is present but broken or over the size limit, the
// newest backup's that parses and keeps within it. Nothing when the live file is missing.
JsonPtr loadConfigDocument() {
  std::lock_guard<std::mutex> lock(app_config_mutex);
  std::string live = fileOf(kAppSetupPath);
  const bool liveKept = keepOversizedConfigs();
  if (!liveKept) {
    FramedText file = readFramedText(live, configMaxBytes());
    if (file.status == FramedText::missing) return nullptr;
    if (file.status == FramedText::ok)
      if (JsonPtr doc = parseConfig(file.text)) return doc;
  }
  for (const char* suffix : {"_bak", "_bak2"}) {
    std::string backup = fileOf(kAppSetupPath, suffix);
    FramedText copy = readFramedText(backup, configMaxBytes());
    if (copy.status != FramedText::ok) continue;
    if (JsonPtr doc = parseConfig(copy.text)) {
      APP_LOG(5, "%s is broken, loading %s\n", live.c_str(), backup.c_str());
      return doc;
    }
  }
  APP_LOG(6, "%s is broken and no backup parses\n", live.c_str());
  return nullptr;
}

void logConfigText(const json_t* doc) { APP_LOG(2, "jsonStr: %s\n", loggableJson(doc).c_str()); }

// Copies `source` to `destination` when the source is readable; 1 when a copy was made.
int copyIfReadable(const std::string& source, const std::string& destination) {
  if (::access(source.c_str(), R_OK) != 0) return 0;
  return copyFile(source, destination) == 0 ? 1 : 0;
}

}  // namespace

int appConfigInit() {
  appPthreadMutexInit();
  removeLeftoverTempFiles();
  return appConfigParser();
}

void removeLeftoverTempFiles() {
  std::lock_guard<std::mutex> lock(app_config_mutex);
  for (const char* file : {kAppSetupPath, kScheduleResumePath})
    for (const char* suffix : {"", "_bak", "_bak2"}) {
      const std::string path = fileOf(file, suffix);
      if (size_t n = dravon::remove_stale_temp_files(path)) APP_LOG(5, "removed %zu leftover temporary files of %s\n", n, path.c_str());
    }
}

// Runs on the main thread at start-up and on the D-Bus listener for restores. Other threads may
// see the lists empty or half-loaded while it runs.
int appConfigParser() {
  APP_LOG(3, "enter %s\n", __func__);
  {
    // Restore the device values that a running home-security alarm changed.
    std::lock_guard<std::mutex> lock(homeSceneResumeList_mutex);
    if (!resumeHomeSceneListHead.empty()) {
      appEngine().doScene(resumeHomeSceneListHead.front()->scene.get());
      resumeHomeSceneListHead.pop_front();
    }
  }
  freeAppConfigList();
  JsonPtr doc = loadConfigDocument();
  if (!doc) {
    APP_LOG(6, "jsonStr == NULL\n");
    return -1;
  }
  logConfigText(doc.get());
  int result = mergeAppConfig(doc.get());
  doc.reset();
  signalAllAppConfig();
  ensureDefaultAlarm();
  APP_LOG(3, "leave %s\n", __func__);
  return result;
}

int saveJsonToFlash() {
  std::string text = getAllAppConfigText();
  if (text.empty()) return -1;
  std::lock_guard<std::mutex> lock(app_config_mutex);
  return bufWriteToFile(fileOf(kAppSetupPath), text, static_cast<uint32_t>(text.size() + 1));
}

std::optional<std::string> getDat() {
  std::lock_guard<std::mutex> lock(app_config_mutex);
  return jsonStrReadFromFile(fileOf(kAppSetupPath), configMaxBytes());
}

int backupConfig() {
  std::lock_guard<std::mutex> lock(app_config_mutex);
  int copies = 0;
  for (const char* file : {kAppSetupPath, kScheduleResumePath}) {
    copies += copyIfReadable(fileOf(file, "_bak"), fileOf(file, "_bak2"));
    copies += copyIfReadable(fileOf(file), fileOf(file, "_bak"));
  }
  return copies;
}

int restoreConfig(int generation) {
  const char* suffix = generation == 2 ? "_bak2" : "_bak";
  int copies = 0;
  {
    std::lock_guard<std::mutex> lock(app_config_mutex);
    keepOversizedConfigs();  // a backup over the limit is not copied over the live file
    for (const char* file : {kAppSetupPath, kScheduleResumePath}) copies += copyIfReadable(fileOf(file, suffix), fileOf(file));
  }
  appConfigParser();
  return copies;
}

int resetConfig() {
  std::lock_guard<std::mutex> lock(app_config_mutex);
  int removed = 0;
  for (const char* file : {kAppSetupPath, kScheduleResumePath}) removed += ::unlink(fileOf(file).c_str()) == 0;
  return removed;
}

std::string scheduleResumeToText(const RecordList<ResumeSchedule>& list) {
  JsonPtr array(json_array());
  if (!array) return {};
  for (const auto& r : list) {
    JsonPtr entry(json_object());
    if (!entry) continue;
    putText(entry.get(), "title", r->title);
    if (r->scene) putValue(entry.get(), "scene", sceneToJson(r->scene.get()));
    appendValue(array.get(), std::move(entry));
  }
  return json_dumps_dbg(array.get(), kJsonPrintFlags);
}

int saveScheduleResumeScene(const RecordList<ResumeSchedule>& list) {
  std::string text = scheduleResumeToText(list);
  if (text.empty()) return -1;
  std::string path = fileOf(kScheduleResumePath);
  std::lock_guard<std::mutex> lock(app_config_mutex);
  if (jsonStrReadFromFile(path) == text) return 0;
  return bufWriteToFile(path, text, static_cast<uint32_t>(text.size() + 1), 0644) == 0 ? 1 : -1;
}

int loadScheduleResumeScene(RecordList<ResumeSchedule>& list) {
  std::optional<std::string> text;
  {
    std::lock_guard<std::mutex> lock(app_config_mutex);
    text = jsonStrReadFromFile(fileOf(kScheduleResumePath));
  }
  if (!text) return 0;
  JsonPtr root(json_loadb(text->data(), text->size(), 0, nullptr));
  if (!json_is_array(root.get())) {
    APP_LOG(6, "error: root is not an object\n");
    return 0;
  }
  int count = 0;
  size_t i;
  const json_t* entry;
  json_array_foreach(root.get(), i, entry) {
    const json_t* scene = json_object_get(entry, "scene");
    if (!json_is_object(scene)) continue;
    Owned<ResumeSchedule> resume = callocResumeSchedule();
    if (!resume || !(resume->scene = setNewScene(scene))) continue;
    if (const char* title = json_string_value(json_object_get(entry, "title"))) JsonStrCopy(resume->title, title);
    listAppend(std::move(resume), list);
    ++count;
  }
  return count;
}

}  // namespace app
