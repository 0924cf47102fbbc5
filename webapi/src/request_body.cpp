// Request bodies and parameters of the web module.
#include "request_body.h"

#include <httpd.h>  // first: the other server headers build on it

#include <apr_strings.h>
#include <http_protocol.h>
#include <util_filter.h>

#include <cstring>

#include "dravonlog.h"
#include "params.h"

namespace dravon::webapi {
namespace {

constexpr const char* kTag = "apache";
constexpr apr_off_t kReadSize = 8192;

}  // namespace

BodyInfo body_info(request_rec* r, apr_off_t limit) {
  BodyInfo info;
  const char* te = apr_table_get(r->headers_in, "Transfer-Encoding");
  const char* cl = apr_table_get(r->headers_in, "Content-Length");
  if (te && strcasecmp(te, "chunked") != 0) {
    DRAVON_LOG(6, kTag, "Unsupported Transfer Encoding: %s\n", ap_escape_html(r->pool, te));
    return info;
  }
  if (te) {
    info.present = info.chunked = true;
    return info;
  }
  if (!cl) {
    DRAVON_LOG(6, kTag, "No request body.\n");
    return info;
  }
  apr_off_t len = 0;
  if (!ap_parse_strict_length(&len, cl)) {
    DRAVON_LOG(6, kTag, "Invalid Content-Length: %s\n", ap_escape_html(r->pool, cl));
    info.refusal = HTTP_BAD_REQUEST;
    return info;
  }
  if (len > limit) {
    DRAVON_LOG(6, kTag, "Request body of %" APR_OFF_T_FMT " bytes refused (limit %" APR_OFF_T_FMT ")\n", len, limit);
    info.refusal = HTTP_REQUEST_ENTITY_TOO_LARGE;
    return info;
  }
  info.present = true;
  info.length = len;
  return info;
}

const char* get_postdata(request_rec* r, apr_off_t limit, int* status) {
  *status = OK;
  BodyInfo info = body_info(r, limit);
  if (!info.present) {
    *status = info.refusal;
    return nullptr;
  }
  // A known length is allocated once; a chunked body grows by doubling, never past the limit.
  apr_size_t cap = info.chunked ? kReadSize : static_cast<apr_size_t>(info.length);
  char* buf = static_cast<char*>(apr_palloc(r->pool, cap + 1));
  apr_size_t used = 0;
  apr_bucket_brigade* bb = apr_brigade_create(r->pool, r->connection->bucket_alloc);
  bool eos = false;
  while (!eos) {
    apr_status_t rv = ap_get_brigade(r->input_filters, bb, AP_MODE_READBYTES, APR_BLOCK_READ, kReadSize);
    if (rv != APR_SUCCESS) {
      DRAVON_LOG(6, kTag, "Error reading request body.\n");
      return nullptr;
    }
    for (apr_bucket* b = APR_BRIGADE_FIRST(bb); b != APR_BRIGADE_SENTINEL(bb); b = APR_BUCKET_NEXT(b)) {
      if (APR_BUCKET_IS_EOS(b)) {
        eos = true;
        break;
      }
      if (APR_BUCKET_IS_METADATA(b)) continue;
      const char* data = nullptr;
      apr_size_t len = 0;
      if (apr_bucket_read(b, &data, &len, APR_BLOCK_READ) != APR_SUCCESS) {
        DRAVON_LOG(6, kTag, "Error reading request body.\n");
        return nullptr;
      }
      if (used + len > cap) {
        if (!info.chunked || static_cast<apr_off_t>(used + len) > limit) {
          DRAVON_LOG(6, kTag, "Request body larger than %" APR_OFF_T_FMT " bytes refused\n",
                     info.chunked ? limit : info.length);
          *status = HTTP_REQUEST_ENTITY_TOO_LARGE;
          return nullptr;
        }
        apr_size_t grown = cap;
        while (grown < used + len) grown *= 2;
        if (static_cast<apr_off_t>(grown) > limit) grown = static_cast<apr_size_t>(limit);
        char* bigger = static_cast<char*>(apr_palloc(r->pool, grown + 1));
        std::memcpy(bigger, buf, used);
        buf = bigger;
        cap = grown;
      }
      std::memcpy(buf + used, data, len);
      used += len;
    }
    apr_brigade_cleanup(bb);
  }
  buf[used] = '\0';
  return buf;
}

apr_table_t* read_params(request_rec* r, apr_off_t limit, bool log_missing, int* status) {
  *status = OK;
  if (r->method_number == M_POST) {
    const char* body = get_postdata(r, limit, status);
    std::optional<std::string> decoded;
    if (body) decoded = url_decode_strict(body);
    if (!decoded) {
      if (log_missing) DRAVON_LOG(6, kTag, "tmp is NULL\n");
      return nullptr;
    }
    r->args = apr_pstrmemdup(r->pool, decoded->data(), decoded->size());
  }
  apr_table_t* table = apr_table_make(r->pool, 8);
  if (r->args) {
    // Keys are unique already (split_args folds repeats), so the pairs are added in their order.
    for (const auto& [key, value] : split_args(r->args))
      apr_table_addn(table, apr_pstrdup(r->pool, key.c_str()), apr_pstrdup(r->pool, value.c_str()));
  }
  return table;
}

}  // namespace dravon::webapi
