// A temporary root with its own log device for the whole test binary, and the log reader.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dravonlog.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace dravon::test {
namespace {

class LogRoot : public ::testing::Environment {
 public:
  void SetUp() override { root_ = std::make_unique<TempRoot>(); }
  void TearDown() override { root_.reset(); }

 private:
  std::unique_ptr<TempRoot> root_;
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new LogRoot);

int marks = 0;

std::vector<LoggedLine> read_all() {
  std::vector<LoggedLine> out;
  int n = setLastLogNum(4096);
  for (int i = 0; i < n; ++i) {
    DravonLog* rec = dravon_log_driver_read();
    if (!rec) break;
    out.push_back({rec->level, rec->tag ? rec->tag : "", rec->msg ? rec->msg : ""});
    freeDravonLog(rec);
  }
  return out;
}

}  // namespace

LogCapture::LogCapture() : mark_("log capture mark " + std::to_string(++marks)) {
  dravon_log_write(2, "LogCapture", 0, "test", "%s", mark_.c_str());
}

std::vector<LoggedLine> LogCapture::lines() const {
  auto all = read_all();
  for (size_t i = all.size(); i-- > 0;)
    if (all[i].tag == "test" && all[i].msg == mark_) return {all.begin() + i + 1, all.end()};
  return {};
}

bool LogCapture::has(int level, const std::string& msg) const {
  for (const auto& l : lines())
    if (l.level == level && l.msg == msg) return true;
  return false;
}

}  // namespace dravon::test
