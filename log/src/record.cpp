// The board's 56-byte log record, written and read field by field as 32-bit little-endian words.
#include <cstdint>
#include <cstring>

#include "dravonlog_record.h"

namespace {

void put32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

uint32_t address(const void* p) {
  uintptr_t a = reinterpret_cast<uintptr_t>(p);
  return a > UINT32_MAX ? 0 : static_cast<uint32_t>(a);
}

}  // namespace

extern "C" void dravon_log_encode(const DravonLog* log, unsigned char out[DRAVON_LOG_RECORD_SIZE]) {
  std::memset(out, 0, DRAVON_LOG_RECORD_SIZE);
  put32(out + DRAVON_LOG_OFF_TIME, static_cast<uint32_t>(log->time));
  put32(out + DRAVON_LOG_OFF_TV_SEC, static_cast<uint32_t>(log->tv_sec));
  put32(out + DRAVON_LOG_OFF_TV_USEC, static_cast<uint32_t>(log->tv_usec));
  put32(out + DRAVON_LOG_OFF_LEVEL, static_cast<uint32_t>(log->level));
  put32(out + DRAVON_LOG_OFF_TAG_SIZE, log->tagSize);
  put32(out + DRAVON_LOG_OFF_TAG, log->tagSize ? address(log->tag) : 0);
  put32(out + DRAVON_LOG_OFF_MSG_SIZE, log->msgSize);
  put32(out + DRAVON_LOG_OFF_MSG, log->msgSize ? address(log->msg) : 0);
  put32(out + DRAVON_LOG_OFF_FUNC_SIZE, log->funcNameSize);
  put32(out + DRAVON_LOG_OFF_FUNC, log->funcNameSize ? address(log->funcName) : 0);
  put32(out + DRAVON_LOG_OFF_LINE, static_cast<uint32_t>(log->line));
}

extern "C" void dravon_log_decode(const unsigned char in[DRAVON_LOG_RECORD_SIZE], DravonLog* log) {
  log->time = static_cast<int32_t>(get32(in + DRAVON_LOG_OFF_TIME));
  log->tv_sec = static_cast<int32_t>(get32(in + DRAVON_LOG_OFF_TV_SEC));
  log->tv_usec = static_cast<int32_t>(get32(in + DRAVON_LOG_OFF_TV_USEC));
  log->level = static_cast<int32_t>(get32(in + DRAVON_LOG_OFF_LEVEL));
  log->tagSize = get32(in + DRAVON_LOG_OFF_TAG_SIZE);
  log->msgSize = get32(in + DRAVON_LOG_OFF_MSG_SIZE);
  log->funcNameSize = get32(in + DRAVON_LOG_OFF_FUNC_SIZE);
  log->line = static_cast<int32_t>(get32(in + DRAVON_LOG_OFF_LINE));
}
