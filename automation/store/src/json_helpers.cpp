// Helpers of the merge shared with the engine: text copies with the field limit, target objects,
// printing, and the signal-safe sleep of the engine's threads.
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/syscall.h>
#include <unistd.h>

#include "app/config_json.h"
#include "dravon/clock.h"
#include "dravon/secrets.h"
#include "json_fields.h"
#include "store_log.h"

namespace app {

int JsonStrCopy(std::string& dst, const char* src) {
  if (!src) {
    APP_LOG(6, "NULL error, dst: 0x%" PRIxPTR ", src: 0x%" PRIxPTR "\n", reinterpret_cast<uintptr_t>(&dst),
            reinterpret_cast<uintptr_t>(src));
    return 0;
  }
  size_t len = std::strlen(src);
  if (len > kTextMax) {
    // The text itself stays out of the log: it may be a password.
    APP_LOG(6, "src str too long: %zu characters\n", len);
    return 0;
  }
  dst.assign(src, len);
  return 1;
}

bool storeText(const json_t* object, const char* key, std::string& dst) {
  const char* value = jsonString(object, key);
  if (!value) return false;
  JsonStrCopy(dst, value);
  APP_LOG(2, "%s: %s\n", key, loggable(key, value));
  return true;
}

bool storeInt(const json_t* object, const char* key, int64_t& dst) {
  if (!jsonInt(object, key, dst)) return false;
  APP_LOG(2, "%s: %" PRId64 "\n", key, dst);
  return true;
}

bool keyFits(const char* what, const char* key, size_t max) {
  if (std::strlen(key) <= max) return true;
  APP_LOG(6, "%s too long (%zu characters), entry refused\n", what, std::strlen(key));
  return false;
}

JsonPtr parseObject(const char* text, size_t size) {
  json_error_t error;
  JsonPtr root(json_loadb(text, size, 0, &error));
  if (!root) {
    APP_LOG(6, "error: on line %d: %s\n", error.line, error.text);
    return nullptr;
  }
  if (!json_is_object(root.get())) {
    APP_LOG(6, "error: root is not an object\n");
    return nullptr;
  }
  return root;
}

TargetKey getTarget(const json_t* object) {
  TargetKey t;
  jsonInt(object, "dev", t.dev);
  jsonInt(object, "if", t.if_);
  jsonInt(object, "ch", t.ch);
  return t;
}

std::string json_dumps_dbg(const json_t* json, size_t flags) {
  std::string out;
  if (!json) return out;
  if (char* text = json_dumps(json, flags)) {
    out = text;
    // Released the way jansson allocated it (a process may install its own allocator).
    json_malloc_t allocate;
    json_free_t release;
    json_get_alloc_funcs(&allocate, &release);
    release(text);
  }
  return out;
}

std::string loggableJson(const json_t* json) {
  return dravon::mask_secrets(json_dumps_dbg(json, kJsonPrintFlags | JSON_ENCODE_ANY), isSecretKey,
                              dravon::SecretValues::strings);
}

std::string loggableJsonText(const std::string& text) {
  JsonPtr json(json_loadb(text.data(), text.size(), JSON_DECODE_ANY, nullptr));
  if (!json) return "(" + std::to_string(text.size()) + " characters, not JSON)";
  return loggableJson(json.get());
}

void doNanoSleep(long seconds, long nanoseconds) {
  dravon::Clock& clock = dravon::Clock::get();
  if (!dynamic_cast<dravon::SystemClock*>(&clock)) {
    clock.sleep_for(std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanoseconds));
    return;
  }
  struct timespec want = {seconds, nanoseconds}, left = {0, 0};
  while (nanosleep(&want, &left) == -1 && errno == EINTR) {
    APP_LOG(4, "remaining time: %ld.%ld sec, tid: %d\n", static_cast<long>(left.tv_sec), left.tv_nsec,
            static_cast<int>(syscall(SYS_gettid)));
    want = left;
  }
}

}  // namespace app
