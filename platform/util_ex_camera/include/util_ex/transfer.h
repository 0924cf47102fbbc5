// Transfers of the support library's camera calls: a snapshot over HTTP(S) into a file (mode 3), an
// RTSP recording of H.264 into an Annex-B file (mode 4), the RTP port for it, and uploads by PUT.
// Each call blocks its caller and gives up on a dead peer after the request's time-outs. The
// output file appears under its name only when the transfer is complete: the bytes go to a
// temporary file beside it that is renamed into place, or removed on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum http_request_mode : int {
  HTTP_REQ_FILE = 3,  // an http or https resource into `file`, at most `max_bytes`
  HTTP_REQ_RTSP = 4,  // an rtsp stream for `duration` seconds into `file`, RTP on `rtp_port`
};

struct http_req {
  int mode = 0;
  const char* url = nullptr;
  const char* user = nullptr;  // none or empty: no authentication
  const char* pass = nullptr;
  const char* file = nullptr;
  size_t max_bytes = 0x200000;      // mode 3
  uint32_t duration = 0;            // mode 4, seconds
  uint16_t rtp_port = 0;            // mode 4: RTP on this UDP port, RTCP on the next
  long connect_timeout_ms = 3000;
  long timeout_ms = 8000;           // mode 3: the whole transfer; mode 4: each RTSP answer, and the
                                    // longest silence of the stream before the recording fails
};

// 0 on success; -1 on any failure (bad request, address not of the mode's scheme, refused or dead
// peer, an HTTP status other than 2xx, a resource larger than `max_bytes`, a stream without H.264,
// no video received), with no file left under `file`.
int http_request(const http_req* request);

// A free even UDP port for RTP whose next port is free for RTCP; 0 when none was found.
uint16_t rtp_port_get();

// Uploads `file` to `url` (http or https, credentials in the address are used) by HTTP PUT: 0 when
// the server answers 2xx, -1 otherwise.
int http_upload(const char* url, const char* file);

// The scheme checks of the transfers.
bool http_url_is_rtsp(const char* url);
