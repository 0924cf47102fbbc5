// Fuzz target of the configuration merge: arbitrary text through parseAll, then the same text as a
// delete and a rename request; the printed configuration must stay a JSON object that merges again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/config_json.h"
#include "app/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  app::parseAll(text);
  std::string printed = app::getAllAppConfigText();
  app::JsonPtr back(json_loads(printed.c_str(), 0, nullptr));
  if (!json_is_object(back.get())) std::abort();
  app::parseAll(printed);
  app::parseToDel(text);
  app::parseRename(text);
  app::freeAppConfigList();
  return 0;
}
