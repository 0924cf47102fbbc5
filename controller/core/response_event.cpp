// Response events and the daemon's bounded event list.
#include "response_event.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "dravon/clock.h"

std::unique_ptr<ResponseEvent> CreateOneEvent(uint16_t gid, uint16_t eventCode, uint8_t channel, size_t dataLength,
                                              const uint8_t* data) {
  auto event = std::make_unique<ResponseEvent>();
  event->gid = gid;
  event->eventCode = eventCode;
  event->channel = channel;
  event->time = std::chrono::system_clock::to_time_t(dravon::Clock::get().wall());
  if (data) {
    const size_t n = std::min(dataLength, RESPONSE_EVENT_DATA_SIZE);
    std::memcpy(event->data, data, n);
    event->dataLength = static_cast<uint8_t>(n);
  }
  return event;
}

bool IsSameEvent(const ResponseEvent& a, const ResponseEvent& b) {
  return a.gid == b.gid && a.channel == b.channel && std::memcmp(a.data, b.data, sizeof a.data) == 0;
}

void EventList::Add(std::unique_ptr<ResponseEvent> event) {
  if (!event) return;
  std::lock_guard<std::mutex> lock(eventListLock_);
  while (!events_.empty() && events_.size() >= capacity_) events_.pop_front();
  events_.push_back(std::move(event));
}

bool EventList::Get(size_t index, ResponseEvent& out) const {
  std::lock_guard<std::mutex> lock(eventListLock_);
  if (index >= events_.size()) return false;
  out = *events_[index];
  return true;
}

size_t EventList::Size() const {
  std::lock_guard<std::mutex> lock(eventListLock_);
  return events_.size();
}

size_t EventList::Capacity() const {
  std::lock_guard<std::mutex> lock(eventListLock_);
  return capacity_;
}

void EventList::SetCapacity(size_t capacity) {
  std::lock_guard<std::mutex> lock(eventListLock_);
  capacity_ = capacity;
}

void EventList::Clear() {
  std::lock_guard<std::mutex> lock(eventListLock_);
  events_.clear();
}

EventList& GetEventList() {
  static EventList list;
  return list;
}

void InitEventList() {
  EventList& list = GetEventList();
  list.Clear();
  list.SetCapacity(EventList::kDefaultCapacity);
}

void FreeEventList() { GetEventList().Clear(); }
