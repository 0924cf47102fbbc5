// The size limit of the configuration: a change (merge or rename) whose resulting configuration
// text passes it is undone, section by section, from copies taken before the change.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/config_json.h"

namespace app {

// Copies of some configuration sections, put back on request.
class ConfigSections {
 public:
  // Copies the named sections ("scenes", "alarm", ... as in the configuration text), each under its
  // own mutex; other names are ignored.
  explicit ConfigSections(const std::vector<std::string>& keys);
  ~ConfigSections();
  ConfigSections(const ConfigSections&) = delete;
  ConfigSections& operator=(const ConfigSections&) = delete;
  // Puts the copies back in place of the current records, each section under its own mutex; the
  // records they replace are destroyed.
  void restore();

 private:
  struct Copies;
  std::unique_ptr<Copies> copies_;
};

// Runs `change` (1 when it changed the configuration, else 0) on the named sections. When it changed
// something and the configuration text then passes configMaxBytes(), the sections are put back as
// they were, the memory is given back, and the result is 0. `text` receives the configuration
// text as it finally stands (empty when it could not be built).
template <class Change>
int changeWithinLimit(const std::vector<std::string>& sections, Change change, std::string& text) {
  ConfigSections before(sections);
  int changed = change();
  text = getAllAppConfigText();
  if (changed != 1 || text.size() <= configMaxBytes()) return changed;
  logRefusedChange(text.size());
  text.clear();
  text.shrink_to_fit();
  before.restore();
  releaseFreeMemory();
  text = getAllAppConfigText();
  return 0;
}

}  // namespace app
