// Response event records and the daemon-wide event list.
#include "events.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "util.h"

namespace {
std::mutex eventListLock;
std::unique_ptr<std::deque<std::unique_ptr<ResponseEvent>>> eventList;
}  // namespace

std::unique_ptr<ResponseEvent> CreateOneEvent(uint16_t gid, uint16_t code, uint8_t channel, int dataLength,
                                              const uint8_t* data) {
  auto e = std::make_unique<ResponseEvent>();
  e->gid = gid;
  e->eventCode = code;
  e->channel = channel;
  e->time = WallSeconds();
  if (data && dataLength > 0) {
    e->dataLength = static_cast<uint8_t>(dataLength > 128 ? 128 : dataLength);
    memcpy(e->data, data, e->dataLength);
  }
  return e;
}

void InitEventList() {
  std::lock_guard<std::mutex> g(eventListLock);
  eventList = std::make_unique<std::deque<std::unique_ptr<ResponseEvent>>>();
}

void FreeEventList() {
  std::lock_guard<std::mutex> g(eventListLock);
  eventList.reset();
}

bool EventListExists() {
  std::lock_guard<std::mutex> g(eventListLock);
  return eventList != nullptr;
}
