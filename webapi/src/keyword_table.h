// The keyword table of "network.cgi": a chained hash table of 305 buckets built once per server
// process after configuration, its look-up, and the dispatcher that prints each keyword's outcome.
#pragma once

#include <apr_pools.h>
#include <httpd.h>

#include <cstdint>

#include "list_head.h"

namespace dravon::webapi {

// A keyword handler prints its own output and returns 1 for success.
using KeywordHandler = int (*)(request_rec* r, const char* value);

struct HashItem {
  char name[1024];
  uint32_t key;    // hashFunc(name)
  uint32_t index;  // key % bucket count
  KeywordHandler handler;
  ListHead link;
};

// Bucket 0's word holds the bucket count; the others' stay 0.
struct HashBucket {
  ListHead head;
  uint32_t word;
};

// Builds the table of every keyword, in the process pool.
HashBucket* hash_init(apr_pool_t* pool);
HashItem* findItem(HashBucket* table, const char* name);
// Runs the keyword's handler and prints "%s done" or "%s failed"; "%s doesn't exist" and -1 for a
// key not in the table.
int execAPI(request_rec* r, const char* key, const char* value);
// A debug dump of the table to the log.
void checkTable(HashBucket* table);

}  // namespace dravon::webapi
