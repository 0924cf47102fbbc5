// "update.cgi": receives a firmware image and starts the updater. The size check comes before
// anything else; the check that no update runs, the save and the updater's start happen under the
// process-wide mutex, so two uploads at once never start two flash writers. An upload that has not
// arrived within the upload time is dropped, which frees the mutex. A refused upload is answered
// with its status and one line saying why.
#include <httpd.h>  // first: the other server headers build on it

#include <apr_global_mutex.h>
#include <apr_strings.h>
#include <http_protocol.h>
#include <malloc.h>

#include <chrono>
#include <cstring>

#include "command_line.h"
#include "dbus_client.h"
#include "dravon/clock.h"
#include "dravonlog.h"
#include "handlers.h"
#include "module.h"
#include "platform.h"
#include "procfs.h"
#include "upload.h"

namespace dravon::webapi {
namespace {

constexpr const char* kTag = "apache";
constexpr const char* kImage = "/tmp/uImage";

// The connection closes after the answer, so the rest of a refused body is never waited for.
int refuse(request_rec* r, int status, const char* why) {
  r->status = status;
  r->connection->keepalive = AP_CONN_CLOSE;
  ap_set_content_type(r, "text/plain;charset=utf-8");
  ap_rprintf(r, "Firmware upload refused: %s\n", why);
  return OK;
}

const char* too_large(request_rec* r, apr_off_t limit) {
  return apr_psprintf(r->pool, "larger than the %" APR_OFF_T_FMT " bytes an upload may have", limit);
}

int answer_updating(request_rec* r) {
  DRAVON_LOG(5, kTag, "fw is updating\n");
  ap_rputs("updating", r);
  return OK;
}

// Holds the global mutex when trylock got it.
class UploadLock {
 public:
  explicit UploadLock(apr_global_mutex_t* m) : m_(m), held_(!m || apr_global_mutex_trylock(m) == APR_SUCCESS) {}
  ~UploadLock() {
    if (m_ && held_) apr_global_mutex_unlock(m_);
  }
  bool held() const { return held_; }

 private:
  apr_global_mutex_t* m_;
  bool held_;
};

}  // namespace

void sys_mem_purge(int) {
  // Give the heap's free pages back before a large image streams through this child.
  malloc_trim(0);
}

int update_cgi(request_rec* r) {
  if (r->method_number != M_GET && r->method_number != M_POST) return HTTP_METHOD_NOT_ALLOWED;
  PostConfigRecord* rec = getDravonData(r);
  apr_off_t limit = rec ? rec->uploadLimit : apr_off_t{32} << 20;
  const auto upload_time = std::chrono::microseconds(rec ? rec->uploadTime : apr_time_from_sec(600));
  // Refused before the watchdog is told anything, so it never stays paused.
  BodyInfo info = body_info(r, limit);
  if (info.refusal == HTTP_REQUEST_ENTITY_TOO_LARGE) return refuse(r, info.refusal, too_large(r, limit));
  if (info.refusal != OK) return refuse(r, info.refusal, "its Content-Length is not a number of bytes");

  UploadLock lock(rec ? rec->mutex : nullptr);
  if (!lock.held() || proc_find("update") > 0) return answer_updating(r);

  DRAVON_LOG(5, kTag, "purging ...\n");
  sys_mem_purge(25);
  Clock::get().sleep_for(std::chrono::seconds(1));
  const char* model = platform_get_model(r);
  dbus_signal_update_alive(r, 1);

  const auto deadline = Clock::get().now() + upload_time;
  const SaveOutcome saved = save_uImage(r, info, limit, deadline);
  const char* why = nullptr;
  int status = OK;
  switch (saved.result) {
    case SaveResult::cut_short:
      status = HTTP_BAD_REQUEST;
      why = "the body ended before all of it had arrived";
      break;
    case SaveResult::not_stored:
      status = HTTP_INTERNAL_SERVER_ERROR;
      why = apr_psprintf(r->pool, "the image could not be stored as %s (%s)", kImage, std::strerror(saved.error));
      break;
    case SaveResult::too_large:
      status = HTTP_REQUEST_ENTITY_TOO_LARGE;
      why = too_large(r, limit);
      break;
    case SaveResult::timed_out:
      status = HTTP_REQUEST_TIME_OUT;
      why = apr_psprintf(r->pool, "not received within %" APR_INT64_T_FMT " seconds",
                         static_cast<apr_int64_t>(std::chrono::duration_cast<std::chrono::seconds>(upload_time).count()));
      break;
    case SaveResult::stored:
    case SaveResult::malformed:
    case SaveResult::no_body:
      break;  // the updater checks the image itself
  }
  if (why) {
    dbus_signal_update_alive(r, 0);
    return refuse(r, status, why);
  }
  CommandLine line("update");
  line.word("-k").value(kImage).word("-m").value(model ? model : "(null)").word("-r").word("3").background();
  platform_do_system(r, line);

  ap_set_content_type(r, "text/html;charset=utf-8");
  ap_rputs("<meta http-equiv=\"refresh\" content=\"1;url=/updatestatus.htm\">", r);
  return OK;
}

}  // namespace dravon::webapi
