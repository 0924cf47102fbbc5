// The keyword hash and how the whole keyword list spreads over the table's buckets.
#include <gtest/gtest.h>

#include <map>

#include "keyword_hash.h"
#include "keyword_list.h"

namespace dravon::webapi {
namespace {

TEST(KeywordHash, KnownValues) {
  EXPECT_EQ(hashFunc(""), 0u);
  EXPECT_EQ(hashFunc("abc"), 136518u);
  EXPECT_EQ(hashFunc("json"), 5530870u);
  EXPECT_EQ(hashFunc("json") % kBucketCount, 0u);
  // Bytes above 0x7F count negative: 0xFF is -1.
  EXPECT_EQ(hashFunc("\xff"), 0xFFFFFFFFu);
  EXPECT_EQ(hashFunc("a\xff"), 97u * 37u - 1u);
}

TEST(KeywordHash, TheKeywordListFillsItsTable) {
#define DRAVON_KEYWORD_NAME(name, handler) name,
  const char* names[] = {DRAVON_KEYWORDS(DRAVON_KEYWORD_NAME)};
#undef DRAVON_KEYWORD_NAME
  ASSERT_EQ(std::size(names), kKeywordCount);
  EXPECT_EQ(kBucketCount, 305u);
  std::map<uint32_t, int> per_bucket;
  for (const char* n : names) ++per_bucket[hashFunc(n) % kBucketCount];
  int fullest = 0;
  for (auto [bucket, count] : per_bucket) fullest = std::max(fullest, count);
  EXPECT_EQ(per_bucket.size(), 123u);
  EXPECT_EQ(fullest, 3);
}

}  // namespace
}  // namespace dravon::webapi
