// The agent's vector, one-shot result and appended log file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "dravon/fileio.h"
#include "future.h"
#include "log2file.h"
#include "../common/planted_files.h"
#include "temp_dir.h"
#include "vector.h"

namespace velmor {
namespace {

TEST(Vector, GrowsByDoublingThenBy1024) {
  struct Case {
    uint32_t start, adds, capacity;
  } cases[] = {{0, 16, 16}, {0, 17, 32}, {10, 11, 20}, {2048, 2049, 3072}, {1024, 1025, 2048}, {1025, 1026, 2049}};
  for (const auto& c : cases) {
    auto v = vector_new<int>(c.start);
    for (uint32_t i = 0; i < c.adds; ++i) ASSERT_EQ(vector_add(v.get(), static_cast<int>(i)), 1);
    EXPECT_EQ(vector_capacity(v.get()), c.capacity) << c.start << "+" << c.adds;
    EXPECT_EQ(vector_size(v.get()), c.adds);
  }
}

TEST(Vector, RemoveMovesTheTailAndFreesOnlyWithoutOut) {
  int freed = 0;
  struct Counted {
    int* freed;
    int id;
    ~Counted() { ++*freed; }
  };
  auto v = vector_new<std::unique_ptr<Counted>>(0);
  for (int i = 0; i < 3; ++i) vector_add(v.get(), std::make_unique<Counted>(Counted{&freed, i}));
  freed = 0;
  std::unique_ptr<Counted> out;
  ASSERT_EQ(vector_remove(v.get(), 0, &out), 1);
  EXPECT_EQ(freed, 0);
  EXPECT_EQ(out->id, 0);
  EXPECT_EQ((*v)[0]->id, 1);
  EXPECT_EQ((*v)[1]->id, 2);
  ASSERT_EQ(vector_remove(v.get(), 1, nullptr), 1);
  EXPECT_EQ(freed, 1);
  EXPECT_EQ(vector_size(v.get()), 1u);
  EXPECT_EQ(vector_remove(v.get(), 1, nullptr), 0);
  vector_free(v);
  EXPECT_EQ(freed, 2);
}

TEST(Vector, MissingVectorAndBadIndexAreRefused) {
  vector<int>* none = nullptr;
  int out = 7;
  EXPECT_EQ(vector_add(none, 1), 0);
  EXPECT_EQ(vector_get(none, 0, &out), 0);
  EXPECT_EQ(vector_size(none), 0u);
  EXPECT_TRUE(vector_empty(none));
  EXPECT_EQ(vector_headelem(none), nullptr);
  auto v = vector_new<int>(4);
  vector_add(v.get(), 5);
  EXPECT_EQ(vector_get(v.get(), 1, &out), 0);
  EXPECT_EQ(vector_get(v.get(), 0, static_cast<int*>(nullptr)), 0);
  EXPECT_EQ(vector_insert(v.get(), 1, 9), 0);  // appending is vector_add's job
  EXPECT_EQ(vector_insert(v.get(), 0, 9), 1);
  ASSERT_EQ(vector_get(v.get(), 1, &out), 1);
  EXPECT_EQ(out, 5);
  vector_resize(v.get(), 40);
  EXPECT_EQ(vector_size(v.get()), 40u);
  EXPECT_EQ(vector_capacity(v.get()), 64u);
  auto c = vector_clone(v.get());
  EXPECT_EQ(vector_capacity(c.get()), 64u);
  EXPECT_EQ((*c)[0], 9);
  EXPECT_EQ(vector_clear(v.get()), 1);
  EXPECT_TRUE(vector_empty(v.get()));
  EXPECT_EQ(vector_capacity(v.get()), 64u);
}

TEST(Future, ValueSetBeforeOrAfterTheWaitArrives) {
  future f;
  init_future(&f);
  P2PResultValue v;
  v.code = 2001;
  set_future_value(&f, v);
  EXPECT_EQ(get_future_value(&f).code, 2001);

  init_future(&f);
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    P2PResultValue w;
    w.code = 0;
    std::snprintf(w.text, sizeof w.text, "late");
    set_future_value(&f, w);
  });
  P2PResultValue got = get_future_value(&f);
  setter.join();
  EXPECT_EQ(got.code, 0);
  EXPECT_STREQ(got.text, "late");
  free_future(&f);
}

TEST(Log2File, AppendsWholeTexts) {
  dravon::test::TempRoot root;
  ASSERT_TRUE(dravon::make_dirs(root / "tmp"));
  log2file("one %d\n", 1);
  log2file("two");
  EXPECT_EQ(dravon::read_file(root / "tmp/velmorLog").value_or(""), "one 1\ntwo");
}

TEST(Log2File, WritesNothingThroughAndWaitsOnNothingPlantedAtItsPath) {
  dravon::test::TempRoot root;
  for (dravon::test::Planted what : dravon::test::kAllPlanted) {
    dravon::test::Plant plant(what, root / "tmp/velmorLog", root / "elsewhere/passwd");
    EXPECT_TRUE(dravon::test::ends_within([] { log2file("planted\n"); }, std::chrono::seconds(5)))
        << dravon::test::planted_name(what);
    plant.expect_untouched();
  }
}

TEST(Log2File, AFullFileMovesToDotOneAndStartsAnew) {
  dravon::test::TempRoot root;
  ASSERT_TRUE(dravon::make_dirs(root / "tmp"));
  SetLog2FileMax(16);
  log2file("0123456789\n");
  log2file("abcde\n");  // 17 bytes would pass the cap
  log2file("fghij\n");
  log2file("klmno\n");
  SetLog2FileMax(0);
  EXPECT_EQ(dravon::read_file(root / "tmp/velmorLog.1").value_or(""), "abcde\nfghij\n");
  EXPECT_EQ(dravon::read_file(root / "tmp/velmorLog").value_or(""), "klmno\n");
}

}  // namespace
}  // namespace velmor
