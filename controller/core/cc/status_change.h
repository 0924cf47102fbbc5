// The one place where a channel's value changes: its response time is measured against the JSON
// command that actuated the device, and the status event is raised. Called by the report handlers
// (serial thread) inside a ValueUpdate; MarkDeviceExecuteStart by the JSON commands.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

struct ChInfo;
struct DevInfo;

// One report's (or one interview step's) writes to what the JSON views and the database writer read of
// a device and its channels. While it lives it holds the device's channel lock, under which the views
// and the database writer read a device whole; the events raised through it (each a bus call) go out
// in order once the lock is released.
// Nothing under it sends, waits or looks a device up (the module's device lock comes before this
// one), and no other ValueUpdate is made while it lives: helpers take it as an argument.
class ValueUpdate {
 public:
  explicit ValueUpdate(DevInfo* dev);
  ~ValueUpdate();
  ValueUpdate(const ValueUpdate&) = delete;
  ValueUpdate& operator=(const ValueUpdate&) = delete;

  DevInfo* dev() const { return dev_; }
  // The device's event `code` for `channel`, raised when the update ends.
  void Raise(uint32_t code, uint8_t channel);
  // Any other call that must not run under the lock, made when the update ends.
  void After(std::function<void()> call);

 private:
  DevInfo* dev_;
  std::unique_lock<std::recursive_mutex> lock_;
  std::vector<std::function<void()>> after_;
};

// Marks a JSON command's send to the gid, so that the next status change measures the response time.
void MarkDeviceExecuteStart(uint16_t gid);
// A channel of the update's device takes `value`; its status event is raised when the update ends.
void NotifyStatusChange(ValueUpdate& update, ChInfo* ch, uint8_t value);

// Helpers of the switch handlers: a channel of the device, or its base channel, gets the value.
void SetChannelValue(ValueUpdate& update, uint8_t chid, uint8_t value);
void SetBaseValue(ValueUpdate& update, uint8_t value);
// Raises `code` for the gid's channel on the gid's module, now.
void RaiseChannelEvent(uint16_t gid, uint32_t code, uint8_t channel);
// A curtain's position is reported inverted (99 - value) with unit 3.
void SetCurtainValue(ValueUpdate& update, ChInfo* ch, uint8_t value);
