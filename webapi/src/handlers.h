// The module's content handler: the five handler names of the local HTTP API.
#pragma once

#include <httpd.h>

namespace dravon::webapi {

// DECLINED for other handler names; OK, or the HTTP status of a refused request.
int dravon_handler(request_rec* r);

// Frees what the process can give back before a firmware image is received.
void sys_mem_purge(int level);

}  // namespace dravon::webapi
