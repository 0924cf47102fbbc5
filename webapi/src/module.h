// State of one web-server process, shared by the module's parts: the record built once after
// configuration (keyword table, global mutex, settings) and how a request finds it.
#pragma once

#include <apr_global_mutex.h>
#include <httpd.h>

#include "keyword_table.h"

namespace dravon::webapi {

struct PostConfigRecord {
  apr_global_mutex_t* mutex;  // serialises firmware uploads and the updater's start
  const char* lockFile;
  HashBucket* table;
  apr_pool_t* pool;
  apr_off_t bodyLimit;    // largest form body read whole (setting DRAVON_WEB_BODY_MAX)
  apr_off_t uploadLimit;  // largest firmware upload body (setting DRAVON_WEB_UPLOAD_MAX)
  apr_off_t testLimit;    // most commands one "test" request sends (setting DRAVON_WEB_TEST_MAX)
};

// The record of the request's server process, or NULL.
PostConfigRecord* getDravonData(request_rec* r);

}  // namespace dravon::webapi
