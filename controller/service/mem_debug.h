// Allocation tracking of the controller daemon: wrappers that record every block they hand out
// (address, size, caller's function and line), the dump of that list into the log (SIGUSR1) and the
// walk that the D-Bus method "getAllocated" lists. Nothing in normal operation calls the wrappers.
#pragma once

#include <jansson.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

// One tracked block.
struct MemEntry {
  std::string func;  // empty when the copy of the caller's name failed
  int32_t line = 0;
  void* ptr = nullptr;
  uint32_t size = 0;  // 0 for JSON values
  char kind[16] = {};  // "json_loads" for values of the tracked parser
};

extern std::mutex mem_dbg_mutex;
// The totals (allocMemSize, memAllocCnt) are in the service's state (service_state.h).

void initMemDbgMutex();
// Logs every tracked block, oldest first, then the two totals.
void listAllocated();
// Calls `visit` for every tracked block, oldest first, holding mem_dbg_mutex.
void ForEachMemEntry(const std::function<void(const MemEntry&)>& visit);

void* sdkMalloc_dbg(const char* func, int line, size_t n);
void* sdkCalloc_dbg(const char* func, int line, size_t count, size_t size);
int sdkAsprintf_dbg(const char* func, int line, char** out, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void sdkFree_dbg(const char* func, int line, void* block);
json_t* sdk_json_loads_dbg(const char* func, int line, const char* text, size_t flags, json_error_t* error);
json_t* sdk_json_pack_dbg(const char* func, int line, const char* format, ...);
char* sdk_json_dumps_dbg(const char* func, int line, const json_t* value, size_t flags);
void sdk_json_decref_dbg(const char* func, int line, json_t* value);
