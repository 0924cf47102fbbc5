// Small utilities of the controller daemon: the serial receive ring, sleeps and times on the
// injectable clock, time texts, byte and bit helpers, the hex-dump logger and process lookups.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Log tags of the core.
#define TAG_SDK "DRAVON_SDK"
#define TAG_CORE "dravonsdk"
#define TAG_UART "UART_BASE"
#define TAG_UTIL "UTIL"
#define TAG_WRAP "ZW_CMD_WRAP"

// Received bytes not yet parsed. Written and consumed by the serial thread; the lock guards the indexes.
class RingBuffer {
 public:
  void Init(size_t size);
  void Release();
  // Bytes stored (0 when full or nothing available), or -1 on a read error other than "try again".
  int ReadFromFd(int fd);
  // Appends bytes directly (tests and benchmarks); the number stored.
  size_t Write(const uint8_t* data, size_t n);
  // A copy of every byte held, oldest first.
  std::vector<uint8_t> CopyData() const;
  void Consume(size_t n);
  size_t used() const;
  size_t capacity() const { return capacity_; }
  size_t readIndex() const;
  size_t writeIndex() const;

 private:
  mutable std::mutex lock_;
  std::vector<uint8_t> buf_;
  size_t capacity_ = 0, read_ = 0, write_ = 0, used_ = 0;
};

// Sleeps on the daemon's clock.
void DV_Sleep(int ms);
// Seconds and microseconds of the daemon's clocks: monotonic for time-outs, wall for time stamps.
int64_t MonoSeconds();
int64_t MonoMicros();
time_t WallSeconds();

int GetDatetimeString(time_t t, char* buf, size_t size);
int GetTimeString(time_t t, char* buf, size_t size);
int32_t GetIntFromByteLEEx(const uint8_t* buf, int offset, int n);
uint32_t GetIntFromByteLE(const uint8_t* buf, int offset);
uint8_t SetBit(uint8_t byte, uint8_t mask, bool on);
inline int GetBit(uint8_t value, uint8_t mask) { return (value & mask) ? 1 : 0; }
inline int GetIntBit(uint32_t value, uint32_t mask) { return (value & mask) ? 1 : 0; }
int MyAtoI(const char* text, int dflt);
void PrintHexArray(const uint8_t* buf, size_t length);
// pid of the first process whose command's first word is `name`, or -1.
long proc_find(const char* name);
// MemFree of /proc/meminfo in bytes, 0 when unknown.
long GetFreeMemorySize();
// Milliseconds between two (seconds, microseconds) times.
int64_t DiffMs(int64_t s1, int64_t us1, int64_t s2, int64_t us2);
