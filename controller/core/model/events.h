// Response events: what the daemon reports about devices (code, gid, channel, a small payload),
// queued per module and broadcast to the automation daemon; and the daemon's event list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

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

// A new event stamped with the daemon's wall clock. With data, min(dataLength, 128) bytes are
// copied and counted; without, the length stays 0 whatever was given.
std::unique_ptr<ResponseEvent> CreateOneEvent(uint16_t gid, uint16_t code, uint8_t channel, int dataLength,
                                              const uint8_t* data);
// Same gid, channel and all 128 data bytes.
bool IsSameEvent(const ResponseEvent& a, const ResponseEvent& b);

// The daemon's event list, from start-up to shut-down: at most its capacity (20) events, the
// oldest dropped first. Every call takes the list's lock; without a list they do nothing.
void InitEventList();
void FreeEventList();
bool EventListExists();
void AddEventToList(std::unique_ptr<ResponseEvent> event);
// A copy of the event at `index` (0 = oldest); false when there is none.
bool GetEventFromList(size_t index, ResponseEvent* out);
size_t GetEventListCapacity();
void SetEventListCapacity(size_t capacity);
