// The automation engine's process-wide values with their start values, and its millisecond clock.
#include "engine/globals.h"

#include <chrono>

#include "dravon/clock.h"

namespace app {

std::atomic<int> app_quit{0};
std::atomic<pid_t> mainThreadId{0};
SharedText lan_mac;
SharedText tutkUUID;

std::atomic<int> appstart_time_flag{0};
std::atomic<uint32_t> checkbox{0};
std::atomic<double> lon{0.0};
std::atomic<double> lat{0.0};
std::atomic<int> enast{0};
std::atomic<int> Check_reply{0};
std::atomic<int> Enablupdatepush{0};

std::atomic<int> gateway_app_star2{0};
std::atomic<int32_t> gateway_app_star{1};
std::atomic<uint32_t> recentLogNum{1};
std::atomic<int> astclockflag{0};
std::atomic<int> setDSTflag{1};
std::atomic<int> enableDTS{0}, save_start_month{0}, save_start_day{0}, save_start_hour{0}, save_end_month{0},
    save_end_day{0}, save_end_hour{0};
std::atomic<int> sunrise{0};
std::atomic<int> sunset{0};
std::atomic<int32_t> abortCount{0};
std::atomic<int32_t> scene_exec_check_enable{0}, scene_success{1}, deoscene_n_run{1}, scene_device_success_number{0},
    scene_device_number_total{0};

uint32_t tid_ms_timestamp() {
  auto since = dravon::Clock::get().wall().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  int64_t seconds = ms / 1000;
  return static_cast<uint32_t>((seconds % 1000000) * 1000 + ms % 1000);
}

}  // namespace app
