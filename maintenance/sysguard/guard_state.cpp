// The watchdog's shared texts.
#include "guard_state.h"

namespace dravon::sysguard {

std::optional<std::string> GuardState::model() const {
  std::lock_guard<std::mutex> lock(texts_mutex_);
  return model_;
}

std::optional<std::string> GuardState::fw_ver() const {
  std::lock_guard<std::mutex> lock(texts_mutex_);
  return fw_ver_;
}

void GuardState::set_model(std::optional<std::string> value) {
  std::lock_guard<std::mutex> lock(texts_mutex_);
  model_ = std::move(value);
}

bool GuardState::set_fw_ver_once(const std::string& value) {
  std::lock_guard<std::mutex> lock(texts_mutex_);
  if (fw_ver_) return false;
  fw_ver_ = value;
  return true;
}

}  // namespace dravon::sysguard
