// Allocation tracking: what the dump lists and totals after tracked allocations and releases.
#include <algorithm>
#include <cinttypes>

#include "mem_debug.h"
#include "service_fixture.h"
#include "service_state.h"

namespace sdktest {
namespace {

class MemDebug : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    ForEachMemEntry([](const MemEntry& e) { FAIL() << "left over from another test: " << e.func; });
  }
  // The dump's lines.
  std::vector<std::string> Dump() {
    MarkLog();
    listAllocated();
    return LoggedSinceMark();
  }
  static std::string AddrLine(void* p, const char* func, int line) {
    char text[128];
    snprintf(text, sizeof text, "addr: 0x%" PRIxPTR ", func: %s, line: %d\n", reinterpret_cast<uintptr_t>(p), func,
             line);
    return text;
  }
};

TEST_F(MemDebug, DumpListsWhatIsStillTrackedWithTheTotals) {
  EXPECT_EQ(Dump(), (std::vector<std::string>{"totalAllocedMemSize: 0\n", "memAllocCnt: 0\n"}));

  void* a = sdkMalloc_dbg("A", 10, 10);
  void* b = sdkMalloc_dbg("B", 20, 20);
  sdkFree_dbg("A", 11, a);
  EXPECT_EQ(Dump(), (std::vector<std::string>{AddrLine(b, "B", 20), "totalAllocedMemSize: 20\n", "memAllocCnt: 1\n"}));

  void* c = sdkCalloc_dbg("C", 30, 4, 8);
  char* text = nullptr;
  EXPECT_EQ(sdkAsprintf_dbg("D", 40, &text, "%s-%d", "abc", 12), 6);
  EXPECT_STREQ(text, "abc-12");
  EXPECT_EQ(svc().allocMemSize, 20u + 8u + 6u) << "calloc records the element size";
  std::vector<std::string> funcs;
  ForEachMemEntry([&](const MemEntry& e) { funcs.push_back(e.func); });
  EXPECT_EQ(funcs, (std::vector<std::string>{"B", "C", "D"})) << "oldest first";
  for (void* p : {b, c, static_cast<void*>(text)}) sdkFree_dbg("E", 50, p);
  EXPECT_EQ(svc().allocMemSize, 0u);
  EXPECT_EQ(svc().memAllocCnt, 0u);
}

TEST_F(MemDebug, UntrackedReleasesAreFreedAndLogged) {
  void* loose = malloc(16);
  MarkLog();
  sdkFree_dbg("F", 60, loose);
  sdkFree_dbg("F", 61, nullptr);
  const auto lines = LoggedSinceMark();
  EXPECT_EQ(svc().memAllocCnt, static_cast<uint32_t>(-1)) << "lowered even for an untracked block";
  char search[128];
  snprintf(search, sizeof search, "searchMemEntry fail on addr 0x%" PRIxPTR ", func: F, line: 60\n",
           reinterpret_cast<uintptr_t>(loose));
  EXPECT_NE(std::find(lines.begin(), lines.end(), search), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "sdkFree ptr is NULL\n"), lines.end());
}

TEST_F(MemDebug, JsonValuesAreTrackedWithoutSize) {
  json_t* parsed = sdk_json_loads_dbg("G", 70, "{\"a\":[1,2]}", 0, nullptr);
  json_t* packed = sdk_json_pack_dbg("H", 71, "{s:i}", "b", 3);
  char* printed = sdk_json_dumps_dbg("I", 72, packed, JSON_COMPACT);
  ASSERT_TRUE(parsed && packed && printed);
  EXPECT_STREQ(printed, "{\"b\":3}");
  std::vector<std::string> kinds;
  ForEachMemEntry([&](const MemEntry& e) { kinds.push_back(e.kind); });
  EXPECT_EQ(kinds, (std::vector<std::string>{"json_loads", "", ""}));
  EXPECT_EQ(svc().allocMemSize, 7u) << "only the printed text has a size";
  EXPECT_EQ(sdk_json_loads_dbg("G", 73, "{", 0, nullptr), nullptr);
  EXPECT_EQ(svc().memAllocCnt, 3u) << "a failed parse is not counted";
  sdk_json_decref_dbg("G", 74, parsed);
  sdk_json_decref_dbg("H", 75, packed);
  sdkFree_dbg("I", 76, printed);
  EXPECT_EQ(svc().memAllocCnt, 0u);
  EXPECT_EQ(svc().allocMemSize, 0u);
}

}  // namespace
}  // namespace sdktest
