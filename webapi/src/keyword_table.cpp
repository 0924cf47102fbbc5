// The keyword table: built from the keyword list, looked up by hash and name, dispatched with the
// outcome texts that every "network.cgi" reply is made of.
#include "keyword_table.h"

#include <httpd.h>  // first: the other server headers build on it

#include <apr_strings.h>
#include <http_protocol.h>

#include <cstring>

#include "dravonlog.h"
#include "keyword_hash.h"
#include "keyword_list.h"
#include "keywords.h"
#include "module.h"

namespace dravon::webapi {
namespace {

constexpr const char* kTag = "apache";

struct KeywordEntry {
  const char* name;
  KeywordHandler handler;
};

#define DRAVON_KEYWORD_ENTRY(name, handler) {name, handler},
constexpr KeywordEntry kKeywords[] = {DRAVON_KEYWORDS(DRAVON_KEYWORD_ENTRY)};
#undef DRAVON_KEYWORD_ENTRY
static_assert(sizeof kKeywords / sizeof kKeywords[0] == kKeywordCount, "the table is sized for the whole list");

constexpr bool every_keyword_has_a_handler() {
  for (const auto& k : kKeywords)
    if (!k.handler) return false;
  return true;
}
static_assert(every_keyword_has_a_handler(), "every keyword of the list names its handler");

}  // namespace

HashBucket* hash_init(apr_pool_t* pool) {
  DRAVON_LOG(3, kTag, "enter %s\n", __func__);
  DRAVON_LOG(3, kTag, "hashItemNum: %d, hashTableSize:%d\n", static_cast<int>(kKeywordCount),
             static_cast<int>(kBucketCount));
  auto* table = static_cast<HashBucket*>(apr_pcalloc(pool, sizeof(HashBucket) * kBucketCount));
  table[0].word = kBucketCount;
  for (uint32_t i = 0; i < kBucketCount; ++i) list_init(&table[i].head);
  for (const auto& k : kKeywords) {
    auto* item = static_cast<HashItem*>(apr_pcalloc(pool, sizeof(HashItem)));
    apr_cpystrn(item->name, k.name, sizeof item->name);
    item->handler = k.handler;
    item->key = hashFunc(k.name);
    item->index = item->key % kBucketCount;
    list_add_tail(&item->link, &table[item->index].head);
  }
  DRAVON_LOG(3, kTag, "leave hash_init()\n");
  return table;
}

HashItem* findItem(HashBucket* table, const char* name) {
  if (!name) {
    DRAVON_LOG(6, kTag, "name is NULL\n");
    return nullptr;
  }
  uint32_t key = hashFunc(name);
  ListHead* head = &table[key % table[0].word].head;
  for (ListHead* n = head->next; n != head; n = n->next) {
    HashItem* item = list_entry<HashItem>(n);
    if (item->key == key && std::strcmp(item->name, name) == 0) {
      DRAVON_LOG(3, kTag, "find hash item: %p, name: %s,  key: %u, index: %u, prev: %p, next: %p\n",
                 static_cast<void*>(item), item->name, item->key, item->index, static_cast<void*>(item->link.prev),
                 static_cast<void*>(item->link.next));
      DRAVON_LOG(3, kTag, "leave %s\n", __func__);
      return item;
    }
  }
  return nullptr;
}

int execAPI(request_rec* r, const char* key, const char* value) {
  PostConfigRecord* rec = getDravonData(r);
  HashItem* item = rec && rec->table ? findItem(rec->table, key) : nullptr;
  // The key comes from the request: escaped, so that it cannot add markup to the reply.
  const char* shown = ap_escape_html(r->pool, key);
  if (!item) {
    ap_rprintf(r, "%s doesn't exist", shown);
    return -1;
  }
  int result = item->handler(r, value);
  ap_rprintf(r, result == 1 ? "%s done" : "%s failed", shown);
  return result;
}

void checkTable(HashBucket* table) {
  DRAVON_LOG(3, kTag, "enter %s\n", __func__);
  for (uint32_t i = 0; i < table[0].word; ++i) {
    ListHead* head = &table[i].head;
    DRAVON_LOG(3, kTag, "hashTable[%d] addr: %p, prev: %p, next: %p, is_empty: %d\n", static_cast<int>(i),
               static_cast<void*>(head), static_cast<void*>(head->prev), static_cast<void*>(head->next),
               list_is_empty(head) ? 1 : 0);
    list_for_each<HashItem>(head, [i](HashItem* item) {
      DRAVON_LOG(3, kTag, "hashTable[%d].next: %p, name: %s, key: %u, index: %u, prev: %p, next: %p\n",
                 static_cast<int>(i), static_cast<void*>(item), item->name, item->key, item->index,
                 static_cast<void*>(item->link.prev), static_cast<void*>(item->link.next));
    });
  }
  DRAVON_LOG(3, kTag, "leave %s\n", __func__);
}

}  // namespace dravon::webapi
