// The firmware upload of "update.cgi": the body streams into a new file that replaces
// "/tmp/uImage" (under DRAVON_ROOT) only once the upload is complete.
#pragma once

#include <httpd.h>

#include "dravon/clock.h"
#include "request_body.h"

namespace dravon::webapi {

enum class SaveResult {
  stored,      // the file part is in /tmp/uImage
  malformed,   // no part headers found: an empty /tmp/uImage, which the updater refuses
  no_body,     // the request had no body: /tmp/uImage untouched
  cut_short,   // the body ended early or could not be read: /tmp/uImage removed
  not_stored,  // the file could not be written or put in place: /tmp/uImage removed
  too_large,   // a chunked body went past the limit: /tmp/uImage removed
  timed_out,   // the body had not all arrived by the deadline: /tmp/uImage removed
};

struct SaveOutcome {
  SaveResult result;
  int error = 0;  // errno of not_stored
};

// Streams the body described by `info` (present, within `limit`) into /tmp/uImage. The deadline is
// checked between reads of the body; one read waits at most the server's read time-out.
SaveOutcome save_uImage(request_rec* r, const BodyInfo& info, apr_off_t limit, Clock::time_point deadline);

}  // namespace dravon::webapi
