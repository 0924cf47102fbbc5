// Response events: what the daemon reports about devices (code, gid, channel, a small payload),
// queued per module and broadcast to the automation daemon; and the daemon's event list.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

struct ResponseEvent {
  uint16_t gid = 0;
  uint16_t eventCode = 0;
  time_t time = 0;
  uint8_t channel = 0;
  uint32_t seq = 0;
  uint8_t dataLength = 0;
  uint8_t data[128] = {};
};

std::unique_ptr<ResponseEvent> CreateOneEvent(uint16_t gid, uint16_t code, uint8_t channel, int dataLength,
                                              const uint8_t* data);
void InitEventList();
void FreeEventList();
bool EventListExists();
