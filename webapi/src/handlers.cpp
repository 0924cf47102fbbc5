// Request handlers of "sdk.cgi", "network.cgi", "send.dat" and "get.dat", and the dispatch by
// handler name (the firmware upload's "update.cgi" is in update_handler.cpp).
#include "handlers.h"

#include <httpd.h>  // first: the other server headers build on it

#include <apr_strings.h>
#include <http_protocol.h>

#include <cstring>

#include "dbus_client.h"
#include "dravonlog.h"
#include "keyword_support.h"
#include "keyword_table.h"
#include "module.h"
#include "params.h"
#include "request_body.h"

namespace dravon::webapi {

int update_cgi(request_rec* r);  // update_handler.cpp

namespace {

constexpr const char* kTag = "apache";
constexpr const char* kContentType = "text/html;charset=utf-8";

apr_off_t body_limit(request_rec* r) {
  PostConfigRecord* rec = getDravonData(r);
  return rec ? rec->bodyLimit : 1 << 20;
}

bool get_or_post(request_rec* r) { return r->method_number == M_GET || r->method_number == M_POST; }

int sdk_cgi(request_rec* r) {
  if (!get_or_post(r)) return HTTP_METHOD_NOT_ALLOWED;
  ap_set_content_type(r, kContentType);
  int status = OK;
  apr_table_t* params = read_params(r, body_limit(r), true, &status);
  if (status != OK) return status;
  const char* json = params ? apr_table_get(params, "json") : nullptr;
  if (!json) return OK;
  if (!command_fits(r, json)) {
    // The controller would drop it unparsed; sent all the same, many of them fill its bus queue.
    r->status = HTTP_REQUEST_ENTITY_TOO_LARGE;
    ap_set_content_type(r, "text/plain;charset=utf-8");
    ap_rprintf(r, "JSON command refused: longer than the controller's %" APR_SIZE_T_FMT " bytes\n", command_limit(r));
    return OK;
  }
  const char* reply =
      apache_dbus_string_message(r, json, "com.dravon-tech.www.sdk", "com.DravonTech.json.command", "command");
  if (reply) ap_rputs(reply, r);
  return OK;
}

int runQuery(void* rec, const char* key, const char* value) {
  auto* r = static_cast<request_rec*>(rec);
  if (r->method_number == M_GET) {
    // GET values are decoded a second time; a value that does not decode again runs as it is.
    if (auto again = url_decode_strict(value)) value = apr_pstrmemdup(r->pool, again->data(), again->size());
  }
  execAPI(r, key, value);
  return 1;
}

int network_cgi(request_rec* r) {
  if (!get_or_post(r)) return HTTP_METHOD_NOT_ALLOWED;
  ap_set_content_type(r, kContentType);
  int status = OK;
  apr_table_t* params = read_params(r, body_limit(r), false, &status);
  if (status != OK) return status;
  if (params) apr_table_do(runQuery, r, params, nullptr);
  return OK;
}

int send_dat(request_rec* r) {
  if (r->method_number != M_POST) return HTTP_METHOD_NOT_ALLOWED;
  DRAVON_LOG(4, kTag, "send.dat doing\n");
  ap_set_content_type(r, kContentType);
  int status = OK;
  apr_table_t* params = read_params(r, body_limit(r), true, &status);
  if (status != OK) return status;
  const char* json = params ? apr_table_get(params, "json") : nullptr;
  if (json) apache_dbus_string_message(r, json, "com.dravon-tech.www.app", "com.DravonTech.app", "sendDat");
  return OK;
}

int get_dat(request_rec* r) {
  if (r->method_number != M_GET) return HTTP_METHOD_NOT_ALLOWED;
  ap_set_content_type(r, kContentType);
  const char* reply = apache_dbus_string_message(r, "getDat", "com.dravon-tech.www.app", "com.DravonTech.app", "getDat");
  ap_rputs(reply ? reply : "(null)", r);
  return OK;
}

}  // namespace

int dravon_handler(request_rec* r) {
  if (!r->handler) return DECLINED;
  struct Route {
    const char* name;
    int (*handler)(request_rec*);
  };
  static constexpr Route kRoutes[] = {
      {"sdk.cgi", sdk_cgi}, {"update.cgi", update_cgi}, {"network.cgi", network_cgi},
      {"send.dat", send_dat}, {"get.dat", get_dat},
  };
  for (const auto& route : kRoutes)
    if (std::strcmp(r->handler, route.name) == 0) return route.handler(r);
  return DECLINED;
}

}  // namespace dravon::webapi
