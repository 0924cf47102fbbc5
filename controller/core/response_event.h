// Response events: one event raised for a device (or the gateway) on its way from a report handler
// to the module's event queue and the "triggerAPP" signal, and the daemon's event list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>

constexpr size_t RESPONSE_EVENT_DATA_SIZE = 128;

struct ResponseEvent {
  uint16_t gid = 0;
  uint16_t eventCode = 0;
  time_t time = 0;  // seconds since the epoch, taken at creation
  uint8_t channel = 0;
  uint32_t seq = 0;  // set when queued
  uint8_t dataLength = 0;
  uint8_t data[RESPONSE_EVENT_DATA_SIZE] = {};
};

// A new event stamped with the clock's wall time. With data, min(dataLength, 128) bytes are copied
// and counted; without, the length stays 0 whatever was given.
std::unique_ptr<ResponseEvent> CreateOneEvent(uint16_t gid, uint16_t eventCode, uint8_t channel, size_t dataLength,
                                              const uint8_t* data);

// Same gid, channel and all 128 data bytes.
bool IsSameEvent(const ResponseEvent& a, const ResponseEvent& b);

// A bounded list of events, oldest first; the oldest goes when a new one arrives at capacity.
// Every member takes the list's own lock.
class EventList {
 public:
  static constexpr size_t kDefaultCapacity = 20;

  void Add(std::unique_ptr<ResponseEvent> event);
  // A copy of the event at `index` (0 = oldest); false when there is none.
  bool Get(size_t index, ResponseEvent& out) const;
  size_t Size() const;
  size_t Capacity() const;
  void SetCapacity(size_t capacity);
  void Clear();

 private:
  mutable std::mutex eventListLock_;
  std::deque<std::unique_ptr<ResponseEvent>> events_;
  size_t capacity_ = kDefaultCapacity;
};

// The daemon's event list, emptied at start-up (InitEventList) and shut-down (FreeEventList).
EventList& GetEventList();
void InitEventList();
void FreeEventList();
