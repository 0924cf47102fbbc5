// Allocation tracking: one list of tracked blocks under mem_dbg_mutex, two atomic totals, the
// tracked wrappers and the dump. The wrappers are C-style on purpose: they stand in for malloc,
// calloc, asprintf, free and jansson's constructors where a leak is being hunted.
#include "mem_debug.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>

#include "dravonlog.h"
#include "service_state.h"

#define TAG_MEM "SDK_MEM"

std::mutex mem_dbg_mutex;

namespace {

// Oldest entry first.
std::list<MemEntry> memAllocatedHead;

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Records a block handed out by a wrapper. `copyFail` is the wrapper's line for a failed name copy.
void Track(const char* func, int line, void* ptr, uint32_t size, const char* kind, const char* copyFail) {
  MemEntry e;
  try {
    e.func = func ? func : "";
  } catch (const std::bad_alloc&) {
    DRAVON_LOG(6, TAG_MEM, "%s", copyFail);
  }
  e.line = line;
  e.ptr = ptr;
  e.size = size;
  if (kind) snprintf(e.kind, sizeof e.kind, "%s", kind);
  try {
    std::lock_guard<std::mutex> g(mem_dbg_mutex);
    memAllocatedHead.push_back(std::move(e));
  } catch (const std::bad_alloc&) {
    DRAVON_LOG(6, TAG_MEM, "callocMemEntry fail\n");
    return;
  }
  svc().allocMemSize += size;
}

// Drops the entry of `ptr`; false when the block was not tracked.
bool Untrack(void* ptr) {
  std::lock_guard<std::mutex> g(mem_dbg_mutex);
  for (auto it = memAllocatedHead.begin(); it != memAllocatedHead.end(); ++it) {
    if (it->ptr == ptr) {
      svc().allocMemSize -= it->size;
      memAllocatedHead.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

void initMemDbgMutex() {}

void ForEachMemEntry(const std::function<void(const MemEntry&)>& visit) {
  std::lock_guard<std::mutex> g(mem_dbg_mutex);
  for (const auto& e : memAllocatedHead) visit(e);
}

void listAllocated() {
  ForEachMemEntry([](const MemEntry& e) {
    DRAVON_LOG(3, TAG_MEM, "addr: 0x%" PRIxPTR ", func: %s, line: %d\n", Addr(e.ptr), e.func.c_str(), e.line);
  });
  DRAVON_LOG(3, TAG_MEM, "totalAllocedMemSize: %u\n", svc().allocMemSize.load());
  DRAVON_LOG(3, TAG_MEM, "memAllocCnt: %u\n", svc().memAllocCnt.load());
}

void* sdkMalloc_dbg(const char* func, int line, size_t n) {
  void* p = malloc(n);
  if (!p) {
    DRAVON_LOG(6, TAG_MEM, "sdkMalloc fail\n");
    return nullptr;
  }
  ++svc().memAllocCnt;
  DRAVON_LOG(3, TAG_MEM, "sdkMalloc size: %d, 0x%" PRIxPTR ", func: %s, line: %d\n", static_cast<int>(n), Addr(p),
             func, line);
  Track(func, line, p, static_cast<uint32_t>(n), nullptr, "sdkMalloc_dbg fail\n");
  return p;
}

// The size recorded is the element size, not the product: that is what the list has always shown.
void* sdkCalloc_dbg(const char* func, int line, size_t count, size_t size) {
  void* p = calloc(count, size);
  if (!p) {
    DRAVON_LOG(6, TAG_MEM, "sdkCalloc fail\n");
    return nullptr;
  }
  ++svc().memAllocCnt;
  DRAVON_LOG(3, TAG_MEM, "sdkCalloc size: %d, 0x%" PRIxPTR ", func: %s, line: %d\n", static_cast<int>(size),
             Addr(p), func, line);
  Track(func, line, p, static_cast<uint32_t>(size), nullptr, "sdkCalloc_dbg fail\n");
  return p;
}

int sdkAsprintf_dbg(const char* func, int line, char** out, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = vasprintf(out, format, ap);
  va_end(ap);
  if (n < 0) {
    *out = nullptr;
    DRAVON_LOG(6, TAG_MEM, "sdkAsprintf fail\n");
    return n;
  }
  ++svc().memAllocCnt;
  DRAVON_LOG(3, TAG_MEM, "sdkAsprintf_dbg size: %d, 0x%" PRIxPTR ", func: %s, line: %d\n", n, Addr(*out), func,
             line);
  Track(func, line, *out, static_cast<uint32_t>(n), nullptr, "sdkAsprintf_dbg fail\n");
  return n;
}

void sdkFree_dbg(const char* func, int line, void* block) {
  if (!block) {
    DRAVON_LOG(6, TAG_MEM, "sdkFree ptr is NULL\n");
    return;
  }
  --svc().memAllocCnt;
  if (!Untrack(block))
    DRAVON_LOG(6, TAG_MEM, "searchMemEntry fail on addr 0x%" PRIxPTR ", func: %s, line: %d\n", Addr(block), func,
               line);
  free(block);
  DRAVON_LOG(3, TAG_MEM, "sdkFree 0x%" PRIxPTR ", memAllocCnt: %d, func: %s, line: %d\n", Addr(block),
             static_cast<int>(svc().memAllocCnt.load()), func, line);
}

json_t* sdk_json_loads_dbg(const char* func, int line, const char* text, size_t flags, json_error_t* error) {
  json_t* v = json_loads(text, flags, error);
  if (!v) {
    DRAVON_LOG(6, TAG_MEM, "sdk_json_loads_dbg fail\n");
    return nullptr;
  }
  ++svc().memAllocCnt;
  DRAVON_LOG(3, TAG_MEM, "sdk_json_loads_dbg mem->ptr: 0x%" PRIxPTR "\n", Addr(v));
  Track(func, line, v, 0, "json_loads", "sdk_json_loads_dbg fail\n");
  return v;
}

json_t* sdk_json_pack_dbg(const char* func, int line, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  json_t* v = json_vpack_ex(nullptr, 0, format, ap);
  va_end(ap);
  if (!v) {
    DRAVON_LOG(6, TAG_MEM, "sdkAsprintf fail\n");
    return nullptr;
  }
  ++svc().memAllocCnt;
  Track(func, line, v, 0, nullptr, "sdkAsprintf_dbg asprintf fail\n");
  return v;
}

char* sdk_json_dumps_dbg(const char* func, int line, const json_t* value, size_t flags) {
  char* s = json_dumps(value, flags);
  if (!s) {
    DRAVON_LOG(6, TAG_MEM, "sdk_json_dumps_dbg fail\n");
    return nullptr;
  }
  ++svc().memAllocCnt;
  Track(func, line, s, static_cast<uint32_t>(strlen(s)), nullptr, "sdk_json_dumps_dbg fail\n");
  return s;
}

void sdk_json_decref_dbg(const char* func, int line, json_t* value) {
  if (!value) {
    DRAVON_LOG(6, TAG_MEM, "sdk_json_decref_dbg json is NULL\n");
    return;
  }
  --svc().memAllocCnt;
  if (!Untrack(value)) DRAVON_LOG(6, TAG_MEM, "searchMemEntry fail on addr 0x%" PRIxPTR "\n", Addr(value));
  json_decref(value);
  DRAVON_LOG(3, TAG_MEM, "sdk_json_decref_dbg 0x%" PRIxPTR ", memAllocCnt: %d, func: %s, line: %d\n", Addr(value),
             static_cast<int>(svc().memAllocCnt.load()), func, line);
}
