// A request of new scenes, as a flood of scene merges sends them.
#pragma once

#include <string>

namespace app::test {

// Scenes of about `bytes` of request text, titled after `tag`: the configuration grows by more
// than the request, as every scene is announced with all its fields.
inline std::string sceneFlood(const std::string& tag, size_t bytes) {
  std::string doc = R"({"scenes":[)";
  for (int i = 0; doc.size() < bytes; ++i)
    doc += (i ? "," : "") + std::string(R"({"title":")") + tag + "-" + std::to_string(i) + R"(","icon":")" +
           std::string(100, 'i') + "\"}";
  return doc + "]}";
}

}  // namespace app::test
