// Response event records and the daemon-wide event list.
#include "model/events.h"

#include <cstring>
#include <deque>
#include <mutex>

#include "base/util.h"

namespace {
constexpr size_t kEventListCapacity = 20;

std::mutex eventListLock;  // guards eventList and eventListCapacity
std::unique_ptr<std::deque<std::unique_ptr<ResponseEvent>>> eventList;
size_t eventListCapacity = kEventListCapacity;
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

bool IsSameEvent(const ResponseEvent& a, const ResponseEvent& b) {
  return a.gid == b.gid && a.channel == b.channel && memcmp(a.data, b.data, sizeof a.data) == 0;
}

void InitEventList() {
  std::lock_guard<std::mutex> g(eventListLock);
  eventList = std::make_unique<std::deque<std::unique_ptr<ResponseEvent>>>();
  eventListCapacity = kEventListCapacity;
}

void FreeEventList() {
  std::lock_guard<std::mutex> g(eventListLock);
  eventList.reset();
}

bool EventListExists() {
  std::lock_guard<std::mutex> g(eventListLock);
  return eventList != nullptr;
}

void AddEventToList(std::unique_ptr<ResponseEvent> event) {
  std::lock_guard<std::mutex> g(eventListLock);
  if (!eventList || !event) return;
  while (!eventList->empty() && eventList->size() >= eventListCapacity) eventList->pop_front();
  eventList->push_back(std::move(event));
}

bool GetEventFromList(size_t index, ResponseEvent* out) {
  std::lock_guard<std::mutex> g(eventListLock);
  if (!eventList || !out || index >= eventList->size()) return false;
  *out = *(*eventList)[index];
  return true;
}

size_t GetEventListCapacity() {
  std::lock_guard<std::mutex> g(eventListLock);
  return eventListCapacity;
}

void SetEventListCapacity(size_t capacity) {
  std::lock_guard<std::mutex> g(eventListLock);
  eventListCapacity = capacity;
}
