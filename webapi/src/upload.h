// The firmware upload of "update.cgi": the body streams into a new file that replaces
// "/tmp/uImage" (under DRAVON_ROOT) only once the upload is complete.
#pragma once

#include <httpd.h>

#include "request_body.h"

namespace dravon::webapi {

enum class SaveResult {
  stored,      // the file part is in /tmp/uImage
  malformed,   // no part headers found: an empty /tmp/uImage, which the updater refuses
  no_body,     // the request had no body: /tmp/uImage untouched
  incomplete,  // the body could not be read or stored whole: /tmp/uImage removed
  too_large,   // a chunked body went past the limit: /tmp/uImage removed
};

// Streams the body described by `info` (present, within `limit`) into /tmp/uImage.
SaveResult save_uImage(request_rec* r, const BodyInfo& info, apr_off_t limit);

}  // namespace dravon::webapi
