// The pushes a device event raises by itself: tamper (event 4001) and low battery (event 4002, at
// most one per clock hour between 08:00 and 22:59), each naming the room that holds the channel.
#include "app/store.h"
#include "engine/dbus_client.h"
#include "engine/do_event.h"
#include "engine/globals.h"
#include "engine_log.h"

namespace app {
namespace {

constexpr uint16_t kEventTamper = 4001;
constexpr uint16_t kEventLowBattery = 4002;
constexpr long kLanguageJapanese = 2;

// The title of the first room holding (gid, ch), or empty; takes roomsList_mutex.
std::string roomOf(int64_t gid, int64_t ch) {
  std::lock_guard<std::mutex> lock(roomsList_mutex);
  const Room* room = searchDevInRooms(roomsListHead, gid, ch);
  return room ? room->title : std::string();
}

// The room of a tampered device: some products report tampering on a channel of their own.
std::string tamperRoom(int64_t productCode, int64_t gid, int64_t chID) {
  switch (productCode) {
    case 0x0101020D:
    case 0x01010224: {
      std::string room = roomOf(gid, 14);
      APP_LOG(3, "findroom %s\n", room.c_str());
      return room;
    }
    case 0x0101020E:
    case 0x01010225:
      return roomOf(gid, 13);
    case 0x0101020C:
    case 0x01010223: {
      std::string room = roomOf(gid, 13);
      return room.empty() ? roomOf(gid, 14) : room;
    }
    default:
      return roomOf(gid, chID);
  }
}

}  // namespace

bool DeviceEventHandler::tamperPush(const EqueueEvent& event, const EventLog& entry, const GetDev_channel* channel) {
  if (event.eventCode != kEventTamper || !channel || channel->tampernotify != 0) return false;
  std::string room = tamperRoom(entry.productCode, event.gid, event.chID);
  bool japanese = nvramInt("language") == kLanguageJapanese;
  const char* what = japanese ? "取り外し感知" : "tamper trigger";
  std::string text = room.empty() ? channel->name + "  " + what + " !!" : channel->name + " in " + room + " " + what + " !!";
  hooks_.sendPushMsg(text, tutkUUID.get());
  APP_LOG(4, "sendpush message, %s \n", text.c_str());
  return true;
}

// One low-battery push per calendar hour (date and hour), so that a push late in the evening does
// not hold back the next morning's.
bool DeviceEventHandler::lowBatteryPush(const EqueueEvent& event, const GetDev_channel* channel, const struct tm& now) {
  const int hour = now.tm_hour;
  const int64_t slot = (int64_t{now.tm_year} * 1000 + now.tm_yday) * 100 + hour;
  APP_LOG(4, "%d pre sendpush message, hour %d, last push %lld \n", event.eventCode, hour,
          static_cast<long long>(lastLowBatteryHour_));
  if (event.eventCode != kEventLowBattery || !channel || channel->lowbattnotify != 0 || hour < 8 || hour > 22 ||
      slot == lastLowBatteryHour_)
    return false;
  lastLowBatteryHour_ = slot;
  APP_LOG(4, "4002 after sendpush message, hour %d, \n", hour);
  std::string room = roomOf(event.gid, event.chID);
  std::string text = room.empty() ? channel->name + "  low battery !!" : channel->name + " in " + room + " low battery  !!";
  hooks_.sendPushMsg(text, tutkUUID.get());
  APP_LOG(4, "sendpush message, %s \n", text.c_str());
  return true;
}

}  // namespace app
