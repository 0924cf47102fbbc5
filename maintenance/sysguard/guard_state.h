// The state that the supervision loop (main thread), the D-Bus handlers (listener thread) and the
// crash logs share. The loop holds `mutex` for a whole pass except its one-second sleep; the
// "alive" handler takes it around its changes; the other handlers store the ints without it.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace dravon::sysguard {

class GuardState {
 public:
  std::atomic<int> stopTracking{0};  // non-zero pauses the process checks
  std::atomic<int> StopDbus{0};      // 1: a kick arrived recently; holds the dog counter at 0
  std::atomic<int> restartCnt2{0};   // passes since the last kick or the last release of StopDbus
  std::mutex mutex;

  // The gateway's model (asked once at start-up) and firmware version (known once, then kept).
  std::optional<std::string> model() const;
  std::optional<std::string> fw_ver() const;
  void set_model(std::optional<std::string> value);
  // Keeps `value` when no version is known yet; false (and nothing changed) otherwise.
  bool set_fw_ver_once(const std::string& value);

 private:
  mutable std::mutex texts_mutex_;  // guards the two texts
  std::optional<std::string> model_;
  std::optional<std::string> fw_ver_;
};

}  // namespace dravon::sysguard
