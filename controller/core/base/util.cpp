// Small utilities of the controller daemon (ring buffer, clock helpers, texts, bytes, processes).
#include "base/util.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dravon/clock.h"
#include "dravon/fileio.h"
#include "dravon/paths.h"
#include "dravonlog.h"

void RingBuffer::Init(size_t size) {
  std::lock_guard<std::mutex> g(lock_);
  buf_.assign(size, 0);
  capacity_ = buf_.size();
  read_ = write_ = used_ = 0;
}

void RingBuffer::Release() {
  std::lock_guard<std::mutex> g(lock_);
  buf_.clear();
  buf_.shrink_to_fit();
  capacity_ = read_ = write_ = used_ = 0;
}

int RingBuffer::ReadFromFd(int fd) {
  size_t room;
  {
    std::lock_guard<std::mutex> g(lock_);
    room = capacity_ - used_;
  }
  if (room == 0) {
    DRAVON_LOG(2, TAG_UTIL, "pRing->remainSize <= 0\n");
    return 0;
  }
  uint8_t tmp[128];
  ssize_t n = ::read(fd, tmp, room < sizeof tmp ? room : sizeof tmp);
  if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
  return static_cast<int>(Write(tmp, static_cast<size_t>(n)));
}

size_t RingBuffer::Write(const uint8_t* data, size_t n) {
  std::lock_guard<std::mutex> g(lock_);
  size_t stored = 0;
  while (stored < n && used_ < capacity_) {
    buf_[write_] = data[stored++];
    write_ = (write_ + 1) % capacity_;
    ++used_;
  }
  return stored;
}

std::vector<uint8_t> RingBuffer::CopyData() const {
  std::lock_guard<std::mutex> g(lock_);
  std::vector<uint8_t> out(used_);
  for (size_t i = 0; i < used_; ++i) out[i] = buf_[(read_ + i) % capacity_];
  return out;
}

void RingBuffer::Consume(size_t n) {
  std::lock_guard<std::mutex> g(lock_);
  if (n > used_) n = used_;
  if (capacity_) read_ = (read_ + n) % capacity_;
  used_ -= n;
  if (used_ == 0) read_ = write_ = 0;
}

size_t RingBuffer::used() const {
  std::lock_guard<std::mutex> g(lock_);
  return used_;
}
size_t RingBuffer::readIndex() const {
  std::lock_guard<std::mutex> g(lock_);
  return read_;
}
size_t RingBuffer::writeIndex() const {
  std::lock_guard<std::mutex> g(lock_);
  return write_;
}

void DV_Sleep(int ms) {
  if (ms > 0) dravon::Clock::get().sleep_for(std::chrono::milliseconds(ms));
}

int64_t MonoMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(dravon::Clock::get().now().time_since_epoch()).count();
}
int64_t MonoSeconds() { return MonoMicros() / 1000000; }
time_t WallSeconds() { return std::chrono::system_clock::to_time_t(dravon::Clock::get().wall()); }

int GetDatetimeString(time_t t, char* buf, size_t size) {
  if (!buf || size < 20) return 0;
  if (t < 1) return snprintf(buf, size, "0");
  struct tm tm;
  localtime_r(&t, &tm);
  return snprintf(buf, size, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
}

int GetTimeString(time_t t, char* buf, size_t size) {
  if (!buf || size < 10) return 0;
  if (t < 1) return snprintf(buf, size, "0");
  struct tm tm;
  localtime_r(&t, &tm);
  return snprintf(buf, size, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Reads most significant byte first despite the name; 1- and 2-byte values are signed.
int32_t GetIntFromByteLEEx(const uint8_t* buf, int offset, int n) {
  if (n < 1) return 0;
  uint32_t v = 0;
  for (int i = 0; i < n && i < 4; ++i) v = (v << 8) | buf[offset + i];
  if (n == 1) return static_cast<int8_t>(v);
  if (n == 2) return static_cast<int16_t>(v);
  return static_cast<int32_t>(v);
}

uint32_t GetIntFromByteLE(const uint8_t* buf, int offset) {
  return static_cast<uint32_t>(GetIntFromByteLEEx(buf, offset, 4));
}

uint8_t SetBit(uint8_t byte, uint8_t mask, bool on) { return on ? (byte | mask) : (byte & ~mask); }

int MyAtoI(const char* text, int dflt) {
  if (!text) return dflt;
  int v = atoi(text);
  if (v != 0) return v;
  return text[0] == '0' ? 0 : dflt;
}

void PrintHexArray(const uint8_t* buf, size_t length) {
  if (!buf || length < 1) return;
  std::string text = "HexDump: ";
  char b[4];
  for (size_t i = 0; i < length && text.size() < 500; ++i) {
    snprintf(b, sizeof b, "%02X ", buf[i]);
    text += b;
  }
  DRAVON_LOG(3, TAG_UTIL, "%s\n", text.c_str());
}

long proc_find(const char* name) {
  DIR* dir = opendir(dravon::root_path("/proc").c_str());
  if (!dir) {
    perror("can't open /proc");
    return -1;
  }
  long found = -1;
  while (struct dirent* e = readdir(dir)) {
    char* end;
    long pid = strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0) continue;
    char path[64];
    snprintf(path, sizeof path, "/proc/%ld/cmdline", pid);
    int fd = ::open(dravon::root_path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char cmd[513];
    ssize_t n = ::read(fd, cmd, 512);
    ::close(fd);
    if (n <= 0) continue;
    cmd[n] = '\0';
    char* blank = strchr(cmd, ' ');
    if (blank) *blank = '\0';
    if (strcmp(cmd, name) == 0) {
      found = pid;
      break;
    }
  }
  closedir(dir);
  return found;
}

long GetFreeMemorySize() {
  auto text = dravon::read_file(dravon::root_path("/proc/meminfo"));
  if (!text) return 0;
  const char* p = strstr(text->c_str(), "MemFree:");
  if (!p) return 0;
  long kb = 0;
  if (sscanf(p, "MemFree: %ld kB", &kb) != 1) return 0;
  return kb * 1024;
}

int64_t DiffMs(int64_t s1, int64_t us1, int64_t s2, int64_t us2) {
  int64_t s = s2 - s1, us = us2 - us1;
  while (us < 0) {
    us += 1000000;
    --s;
  }
  return s * 1000 + us / 1000;
}
