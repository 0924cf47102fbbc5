// The "memusage" report, built with jansson from the /proc look-ups.
#include "memory_report.h"

#include <jansson.h>

#include <cstdlib>
#include <memory>

#include "procfs.h"

namespace dravon::webapi {
namespace {

struct JsonDecref {
  void operator()(json_t* j) const { json_decref(j); }
};
using Json = std::unique_ptr<json_t, JsonDecref>;

// {"VmSize": n}
json_t* addVmSize(long vmSize) { return json_pack("{s:I}", "VmSize", static_cast<json_int_t>(vmSize)); }

bool addProcess(json_t* report, const char* name, json_t* vm) { return vm && json_object_set_new(report, name, vm) == 0; }

}  // namespace

std::optional<std::string> memory_report() {
  Json report(json_object());
  if (!report) return std::nullopt;
  for (const char* name : {"app", "platform", "httpd", "dravon-sdk"}) {
    pid_t pid = proc_find(name);
    if (pid > 0 && !addProcess(report.get(), name, addVmSize(getVmSize(pid)))) return std::nullopt;
  }
  std::unique_ptr<char, decltype(&std::free)> text(
      json_dumps(report.get(), JSON_COMPACT | JSON_ENSURE_ASCII | JSON_SORT_KEYS), &std::free);
  if (!text) return std::nullopt;
  return std::string(text.get());
}

}  // namespace dravon::webapi
