// The store shared by the daemon's threads: merges (some refused for the size limit), deletes, saves
// and reloads on one thread while others print the configuration and copy records under the list
// locks (run it under TSan too).
#include <thread>

#include "app/config_files.h"
#include "store_fixture.h"

namespace app::test {
namespace {

TEST_F(StoreTest, ThreadsShareTheListsThroughTheirLocks) {
  const char* doc = R"({"scenes":[{"title":"S","comps":[{"target":{"dev":2},"value":1},{"target":{"dev":3},"value":2}],
    "buildinSiren":{"siren_type":1}}],"macros":[{"title":"M","scene":{"title":"in","comps":[{"value":1}]},
    "triggers":[{"target":{"dev":2}}]}],"rooms":[{"title":"R"}],"alarm":{"enabled":1}})";
  const char* del = R"({"scenes":[{"title":"S"}],"macros":[{"title":"M"}],"rooms":[{"title":"R"}]})";
  std::string oversized = R"({"alarm":{"enabled":0},"scenes":[{"title":"S","comps":[{"target":{"dev":2},"value":9}]})";
  for (int i = 0; i < 300; ++i) oversized += R"(,{"title":"big)" + std::to_string(i) + R"("})";
  oversized += R"(],"macros":[{"title":"M","scene":{"title":"in","comps":[{"value":5}]}}]})";
  setConfigMaxBytes(16 * 1024);
  constexpr int kRounds = 60;
  std::thread writer([&] {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(parseAll(oversized), 0);
      parseAll(doc);
      saveJsonToFlash();
      if (i % 3 == 0) parseToDel(del);
      if (i % 10 == 0) appConfigParser();
    }
  });
  std::thread printer([] {
    for (int i = 0; i < kRounds; ++i) EXPECT_FALSE(getAllAppConfigText().empty());
  });
  std::thread engine([] {
    for (int i = 0; i < kRounds; ++i) {
      Owned<Scene> scene;
      {
        std::lock_guard<std::mutex> lock(scenesList_mutex);
        scene = copyScene(searchScene(scenesListHead, "S"));
      }
      Owned<Macro> macro;
      {
        std::lock_guard<std::mutex> lock(macroList_mutex);
        macro = copyMacro(searchMacro(macrosListHead, "M"));
      }
      if (scene) {
        EXPECT_EQ(scene->comps.size(), 2u);
      }
      alarmSettings();
    }
  });
  writer.join();
  printer.join();
  engine.join();
  setConfigMaxBytes(kConfigMaxBytesDefault);
  EXPECT_TRUE(sectionHolds("rooms", R"([{"title":"R"}])"));
}

}  // namespace
}  // namespace app::test
