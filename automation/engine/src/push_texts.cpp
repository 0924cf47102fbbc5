// The push text of a fired macro or alarm: who triggered (the user's target name, or the channel's
// own name, or the door-lock user), in which room, and what the scene does, in English or Japanese.
// Reads the target names, the rooms and the device snapshot, each under its own mutex.
#include <cinttypes>
#include <cstdio>
#include <mutex>

#include "app/store.h"
#include "engine/dbus_client.h"
#include "engine/push.h"
#include "engine_log.h"

namespace app {
namespace {

constexpr long kLanguageJapanese = 2;
constexpr int64_t kFuncDoorLock = 31;

std::optional<std::string> targetNameOf(const PushTarget& target) {
  std::string key = targetNameKey(target);
  std::lock_guard<std::mutex> lock(targetNamesList_mutex);
  const TargetName* name = searchTargetName(targetNamesListHead, key.c_str());
  if (!name) return std::nullopt;
  return name->value;
}

// Function types whose value reads as OFF/ON rather than a number.
bool onOffType(int64_t functype) {
  switch (functype) {
    case 13:
    case 14:
    case 16:
    case 22:
    case 23:
    case kFuncDoorLock:
      return true;
    default:
      return false;
  }
}

std::string valueWord(int64_t functype, int64_t value, PushLanguage language) {
  if (!onOffType(functype)) return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(value)));
  const bool on = value != 0;
  if (language == PushLanguage::Japanese && functype != kFuncDoorLock) return on ? "オン" : "オフ";
  return on ? "ON" : "OFF";
}

// Present parts joined by one blank.
std::string joined(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (a && b) return *a + " " + *b;
  if (a) return *a;
  if (b) return *b;
  return {};
}

}  // namespace

PushLanguage pushLanguage() {
  return nvramInt("language") == kLanguageJapanese ? PushLanguage::Japanese : PushLanguage::English;
}

std::string targetNameKey(const PushTarget& t) {
  char key[64];
  std::snprintf(key, sizeof key, "%lld.%lld.%lld", static_cast<long long>(t.if_), static_cast<long long>(t.dev),
                static_cast<long long>(t.ch));
  return key;
}

std::optional<std::string> getTriggerPushMsg(const PushTarget& target, const GetDev_channel* channel,
                                             PushLanguage language) {
  if (!channel) return std::nullopt;
  std::optional<std::string> name = targetNameOf(target);
  std::optional<std::string> out;
  if (!name) {
    out = channel->name;
  } else if (channel->functype == kFuncDoorLock) {
    // A lock reports its user number x 10; 10 or less names nobody.
    if (channel->sensorvalue > 10 && language == PushLanguage::Japanese) {
      out = "電子錠";
    } else if (channel->sensorvalue > 10) {
      char text[64];
      std::snprintf(text, sizeof text, "User %lld unlock the door", static_cast<long long>(channel->sensorvalue / 10));
      out = text;
    }
  } else {
    out = *name;
  }
  APP_LOG(4, "triggerStr: %s, funcType: %lld\n", out ? out->c_str() : "(null)",
          static_cast<long long>(channel->functype));
  return out;
}

std::optional<std::string> getRoomPushMsg(const PushTarget& target, PushLanguage language) {
  std::string title;
  {
    std::lock_guard<std::mutex> lock(roomsList_mutex);
    const Room* room = searchDevInRooms(roomsListHead, target.dev, target.ch);
    if (!room) return std::nullopt;
    title = room->title;
  }
  return language == PushLanguage::Japanese ? title + "の" : "in " + title;
}

std::optional<std::string> getTargetPushMsg(const Scene* scene, PushLanguage language) {
  if (!scene) return std::nullopt;
  if (scene->comps.size() != 1) {
    if (scene->title.empty()) return std::nullopt;
    return scene->title + " is executing";
  }
  const Comp& step = *scene->comps.front();
  std::optional<std::string> name = targetNameOf({step.dev, step.if_, step.ch});
  std::string channelName;
  int64_t functype = 0;
  {
    std::lock_guard<std::mutex> lock(allDevs_mutex);
    const GetDev_channel* channel = searchChannelFromGetDev(searchDeviceFromGetDev(allDev.get(), step.dev), step.ch);
    if (!channel) {
      APP_LOG(6, "not find targetChannel: %lld\n", static_cast<long long>(step.ch));
      return std::nullopt;
    }
    channelName = channel->name;
    functype = channel->functype;
  }
  std::string label;
  if (name) {
    label = *name;
    APP_LOG(3, "find targetName: %s\n", label.c_str());
  } else {
    label = channelName;
    APP_LOG(3, "not find targetName, targetStr: %s\n", label.c_str());
  }
  std::string word = valueWord(functype, step.value, language);
  return language == PushLanguage::Japanese ? label + "  " + word + "!!" : label + " to " + word;
}

std::string getFullPushMsg(const PushTarget& target, const GetDev_channel* channel, const Scene* scene) {
  return getFullPushMsg(target, channel, scene, pushLanguage());
}

std::string getFullPushMsg(const PushTarget& target, const GetDev_channel* channel, const Scene* scene,
                           PushLanguage language) {
  std::optional<std::string> trigger = getTriggerPushMsg(target, channel, language);
  std::optional<std::string> what = scene ? getTargetPushMsg(scene, language) : std::nullopt;
  std::optional<std::string> room = getRoomPushMsg(target, language);
  std::string text;
  if (language == PushLanguage::Japanese) {
    text = joined(room, trigger);
    text += text.empty() ? "感知" : " 感知";
  } else {
    text = joined(trigger, room);
    text += text.empty() ? "was triggered" : " was triggered";
  }
  if (what) text += " => " + *what;
  return text;
}

std::string getTamperLowbattPushMsg(int64_t, int64_t, int64_t eventCode) {
  std::string text = "alarm ON alarm ON tamper was triggered";
  if (eventCode == 4001) text += " => alarm ON";
  return text;
}

}  // namespace app
