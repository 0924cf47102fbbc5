// Building the "jsongetupdate" summary with jansson.
#include "settings_summary.h"

#include <jansson.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "dravonlog.h"
#include "log_mask.h"

namespace dravon::webapi {
namespace {

struct JsonDecref {
  void operator()(json_t* j) const { json_decref(j); }
};
using Json = std::unique_ptr<json_t, JsonDecref>;

struct FreeText {
  void operator()(char* s) const { std::free(s); }
};

std::optional<std::string> dump(json_t* obj) {
  std::unique_ptr<char, FreeText> text(json_dumps(obj, JSON_COMPACT | JSON_ENSURE_ASCII | JSON_SORT_KEYS));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

}  // namespace

int decimal_reading(const std::string& text) {
  const char* p = text.c_str();
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  errno = 0;
  long long v = std::strtoll(p, nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

int timezone_row(const std::string& label) {
  int rows = sdk_tz_count();
  for (int row = 0; row < rows; ++row)
    if (label == sdk_tz_get(static_cast<uint32_t>(row))) return row + 1;
  return 0;
}

int timezone_number(const std::string& text) {
  int row = timezone_row(text);
  return row ? row : decimal_reading(text);
}

std::optional<SummaryText> build_summary(const std::vector<SummaryField>& fields) {
  Json obj(json_object());
  if (!obj) return std::nullopt;
  for (const auto& f : fields) {
    json_t* v = nullptr;
    switch (f.kind) {
      case SummaryField::Kind::nonzero_number:
        if (f.number != 0) v = json_integer(f.number);
        break;
      case SummaryField::Kind::number:
        v = json_integer(f.number);
        break;
      case SummaryField::Kind::text:
        // json_string refuses text that is not valid UTF-8: the key is then left out.
        if (f.value) v = json_string(f.value->c_str());
        break;
    }
    if (v) json_object_set_new(obj.get(), f.key.c_str(), v);
  }
  auto printed = dump(obj.get());
  if (!printed) return std::nullopt;
  return SummaryText{*printed, mask_secrets(*printed)};
}

}  // namespace dravon::webapi
