// Reading a request's body and parameters. The body's size is checked against a limit before
// anything is allocated, so that a huge or lying Content-Length is refused (413) and never costs
// the child its memory.
#pragma once

#include <apr_tables.h>
#include <httpd.h>

namespace dravon::webapi {

// How a request announces its body.
struct BodyInfo {
  bool present = false;  // Content-Length or chunked transfer
  bool chunked = false;
  apr_off_t length = -1;  // from Content-Length; -1 for chunked
  int refusal = OK;       // HTTP_BAD_REQUEST, HTTP_REQUEST_ENTITY_TOO_LARGE, or OK
};
// Checks the headers: an unsupported transfer encoding or no body is logged and not present; a
// malformed length is a bad request; a length above `limit` is too large.
BodyInfo body_info(request_rec* r, apr_off_t limit);

// The whole body as one NUL-terminated text in the request pool, or NULL. `status` is set to the
// refusal (400, 413) when there is one, to OK otherwise.
const char* get_postdata(request_rec* r, apr_off_t limit, int* status);

// The request's parameters as a table in the request pool, in their order: the query string of a
// GET, the percent-decoded body of a POST (which then replaces the query string). NULL when the
// body is missing or cannot be decoded ("tmp is NULL" is logged when `log_missing`).
apr_table_t* read_params(request_rec* r, apr_off_t limit, bool log_missing, int* status);

}  // namespace dravon::webapi
