// The size limit of the configuration: a merge is made on copies of the sections it names, and the
// copies take the live sections' place only when the configuration they give keeps within the
// limit. The live sections are never touched by a refused merge.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/config_json.h"
#include "merge.h"

namespace app {

// Logs a change refused for the size of the configuration it would leave.
void logRefusedChange(size_t bytes);

// Copies of some configuration sections that a change is made on.
class StagedConfig {
 public:
  // Copies the named sections ("scenes", "alarm", ... as in the configuration text), each under its
  // live mutex; other names are ignored.
  explicit StagedConfig(const std::vector<std::string>& keys);
  ~StagedConfig();
  StagedConfig(const StagedConfig&) = delete;
  StagedConfig& operator=(const StagedConfig&) = delete;
  // The copies where a section was named, the live sections elsewhere.
  const ConfigLists& lists() const { return lists_; }
  // Puts the copies in place of the live sections, each under its live mutex; the records they
  // replace are destroyed.
  void commit();

 private:
  struct Copies;
  std::unique_ptr<Copies> copies_;
  ConfigLists lists_;
};

// Applies `change` (given the sections to work on; 1 when it changed something, else 0) to copies
// of the named sections, and puts them in place of the live ones unless the change would take the
// configuration text past configMaxBytes(): then nothing changes, the memory is given back and the
// result is 0. `text` receives the configuration text as it then stands (empty when it could not
// be built).
template <class Change>
int changeWithinLimit(const std::vector<std::string>& sections, Change change, std::string& text) {
  int changed = 0;
  bool refused = false;
  {
    StagedConfig staged(sections);
    changed = change(staged.lists());
    text = json_dumps_dbg(configOf(staged.lists()).get(), kJsonPrintFlags);
    if (changed == 1 && text.size() > configMaxBytes()) {
      logRefusedChange(text.size());
      refused = true;
    } else {
      staged.commit();
    }
  }
  if (!refused) return changed;
  text.clear();
  text.shrink_to_fit();
  releaseFreeMemory();
  text = getAllAppConfigText();
  return 0;
}

}  // namespace app
