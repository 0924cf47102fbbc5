// Test fixture of the configuration store: a temporary root with the data folder, a recording
// stand-in for the automation engine, and empty lists before and after every test.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "app/config_json.h"
#include "app/engine.h"
#include "app/store.h"
#include "dravon/fileio.h"
#include "dravonlog.h"
#include "temp_dir.h"

namespace app::test {

class RecordingEngine : public AppEngine {
 public:
  void doScene(const Scene* scene) override { scenesRun.push_back(scene ? scene->title : "(null)"); }
  int dbus_signal_event(const std::string& text, const std::string& name) override {
    signals.emplace_back(name, text);
    return 0;
  }
  std::optional<std::string> app_dbus_get_nvram(const std::string& key) override {
    auto it = nvram.find(key);
    if (it == nvram.end()) return std::nullopt;
    return it->second;
  }
  EngineStatus status() override { return engineStatus; }
  void clearSunTimes() override { ++sunTimesCleared; }

  std::vector<std::string> scenesRun;
  std::vector<std::pair<std::string, std::string>> signals;
  std::map<std::string, std::string> nvram;
  EngineStatus engineStatus;
  int sunTimesCleared = 0;
};

inline void emptyAllLists() {
  freeAppConfigList();
  freeRecords(eventLogListHead);
  freeRecords(macroEventLogListHead);
  freeRecords(sysCmdListHead);
  freeRecords(resumeSceneListHead);
  freeRecords(resumeScheduleListHead);
  freeRecords(resumeHomeSceneListHead);
  freeRecords(doSceneThrListHead);
  freeRecords(defaulSceneListHead);
  appContig_ts = 0;
}

// A JSON text in the daemon's printed form (compact, sorted keys), for comparisons.
inline std::string canonical(const std::string& text) {
  JsonPtr json(json_loads(text.c_str(), JSON_DECODE_ANY, nullptr));
  return json ? json_dumps_dbg(json.get(), kJsonPrintFlags) : "(not JSON: " + text + ")";
}

// One key of the configuration text, printed.
inline std::string configSection(const char* key) {
  JsonPtr all = getAllAppConfig();
  return json_dumps_dbg(json_object_get(all.get(), key), kJsonPrintFlags | JSON_ENCODE_ANY);
}

// Whether `actual` holds what `expected` names: every key of an expected object (null: the key is
// absent), arrays of equal length matched element by element, scalars equal.
inline ::testing::AssertionResult holds(const json_t* expected, const json_t* actual, const std::string& at = "$") {
  if (json_is_object(expected)) {
    if (!json_is_object(actual)) return ::testing::AssertionFailure() << at << " is not an object";
    const char* key;
    json_t* value;
    json_object_foreach(const_cast<json_t*>(expected), key, value) {
      const json_t* got = json_object_get(actual, key);
      if (json_is_null(value)) {
        if (got) return ::testing::AssertionFailure() << at << "." << key << " should be absent";
        continue;
      }
      if (!got) return ::testing::AssertionFailure() << at << "." << key << " is missing";
      auto r = holds(value, got, at + "." + key);
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (json_is_array(expected)) {
    if (!json_is_array(actual) || json_array_size(actual) != json_array_size(expected))
      return ::testing::AssertionFailure() << at << " should have " << json_array_size(expected) << " elements";
    for (size_t i = 0; i < json_array_size(expected); ++i) {
      auto r = holds(json_array_get(expected, i), json_array_get(actual, i), at + "[" + std::to_string(i) + "]");
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  }
  if (json_equal(const_cast<json_t*>(expected), const_cast<json_t*>(actual))) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << at << " is " << json_dumps_dbg(actual, JSON_ENCODE_ANY) << ", expected "
                                       << json_dumps_dbg(expected, JSON_ENCODE_ANY);
}

// The configuration section `key` holds what the JSON text `expected` names.
inline ::testing::AssertionResult sectionHolds(const char* key, const std::string& expected) {
  JsonPtr want(json_loads(expected.c_str(), JSON_DECODE_ANY, nullptr));
  if (!want) return ::testing::AssertionFailure() << "bad expectation " << expected;
  JsonPtr all = getAllAppConfig();
  return holds(want.get(), json_object_get(all.get(), key), key);
}

// Whether one of the last 300 log records holds `text`.
inline bool loggedRecently(const std::string& text) {
  bool found = false;
  for (int n = setLastLogNum(300); n > 0; --n) {
    DravonLog* log = dravon_log_driver_read();
    if (!log) break;
    found |= log->msg && std::string(log->msg).find(text) != std::string::npos;
    freeDravonLog(log);
  }
  return found;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dravon::make_dirs(root_.path() + "/mnt/DravonData"));
    emptyAllLists();
    installAppEngine(&engine_);
  }
  void TearDown() override {
    installAppEngine(nullptr);
    emptyAllLists();
  }
  std::string dataFile(const std::string& name) const { return root_.path() + "/mnt/DravonData/" + name; }

  dravon::test::TempRoot root_;
  RecordingEngine engine_;
};

}  // namespace app::test
