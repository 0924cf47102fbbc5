// Push messages to the registered phones: the texts of a fired macro or alarm (English, or
// Japanese when NVRAM "language" is 2), and their sending: one sender command per eligible phone,
// queued and run one at a time, in queue order, by a single push thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/records.h"

namespace app {

// The (dev, if, ch) triple of a trigger, of the alarm's trigger or of a scene step.
struct PushTarget {
  int64_t dev = 0;
  int64_t if_ = 0;
  int64_t ch = 0;
};

enum class PushLanguage { English, Japanese };

// NVRAM "language", read now: 2 is Japanese, anything else (or no answer) English.
PushLanguage pushLanguage();
// The target-name key of a target: "%lld.%lld.%lld" of if, dev and ch.
std::string targetNameKey(const PushTarget& target);

// The parts of a push text; nothing when the part is absent. Each takes the list mutex it reads
// (targetNamesList_mutex, roomsList_mutex, allDevs_mutex), one at a time.
std::optional<std::string> getTriggerPushMsg(const PushTarget& target, const GetDev_channel* channel,
                                             PushLanguage language);
std::optional<std::string> getRoomPushMsg(const PushTarget& target, PushLanguage language);
std::optional<std::string> getTargetPushMsg(const Scene* scene, PushLanguage language);
// The whole text: "<trigger> <room> was triggered => <target>" in English, "<room> <trigger> 感知
// => <target>" in Japanese, absent parts left out. `scene` may be null (then no target part).
std::string getFullPushMsg(const PushTarget& target, const GetDev_channel* channel, const Scene* scene);
std::string getFullPushMsg(const PushTarget& target, const GetDev_channel* channel, const Scene* scene,
                           PushLanguage language);
// A fixed text kept for the tamper and low-battery events; nothing calls it.
std::string getTamperLowbattPushMsg(int64_t gid, int64_t chID, int64_t eventCode);

// The argument vector of one phone's sender ("ios": apnsnotify, "android": gcmnotify), or nothing
// for another platform. `message` is the phone's own message.
std::optional<std::vector<std::string>> pushSenderArgv(const RegDevice& phone, const std::string& message,
                                                       const std::string& uuid);

// Queues the message for every eligible phone (a token, notifications not disabled) and starts
// the push thread when none runs: -1 when `uuid` is empty, 1 when some phone was eligible, 0 when
// none was. Records every eligible phone's push in the event log. Takes pushDevList_mutex, and
// inside it sysCmdList_mutex and eventLog_mutex one at a time. Any thread.
int sendPushMsg(const std::string& message, const std::string& uuid);
// Queues one "mail -u <email> -p <password> -m <message>" run when email and password are not
// empty; starts no thread. Nothing calls it.
void sendMail(const std::string& email, const std::string& password, const std::string& message);
// The push thread's body: runs the queued commands one at a time until the queue is empty.
void doPushThread();

// How long a sender may run before it is killed (setting push_sender_timeout, seconds).
void setPushSenderTimeout(std::chrono::milliseconds limit);
// Whether the push thread runs now (for tests).
bool pushThreadRunningNow();

}  // namespace app
