// Receiving a firmware image: the request body, read by the server's input filters, goes through
// the multipart parser into a temporary file that is renamed over "/tmp/uImage" when complete.
#include "upload.h"

#include <httpd.h>  // first: the other server headers build on it

#include <fcntl.h>
#include <http_protocol.h>
#include <unistd.h>
#include <util_filter.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>

#include "dravon/paths.h"
#include "dravon/unique_fd.h"
#include "dravonlog.h"
#include "upload_receiver.h"

namespace dravon::webapi {
namespace {

constexpr const char* kTag = "apache";
constexpr apr_off_t kReadSize = 8192;

// A new file beside the image, opened so that it can be neither an existing file nor a link.
struct TempFile {
  std::string path;
  UniqueFd fd;
  int error = 0;  // errno of the first failure

  bool open(const std::string& target) {
    std::random_device rd;
    for (int attempt = 0; attempt < 8; ++attempt) {
      path = target + ".part-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 1000000);
      const int opened = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (opened >= 0) {
        fd.reset(opened);
        return true;
      }
      error = errno;
      if (error != EEXIST) break;
    }
    path.clear();  // not ours to remove
    return false;
  }
  ~TempFile() {
    if (!path.empty()) ::unlink(path.c_str());
  }
  bool write_all(const char* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::write(fd.get(), p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        error = w < 0 ? errno : ENOSPC;
        return false;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  // Closes and renames the file over `target`; false (file removed) on failure.
  bool commit(const std::string& target) {
    if (!fd.close() || ::rename(path.c_str(), target.c_str()) != 0) {
      if (!error) error = errno;
      return false;
    }
    path.clear();
    return true;
  }
};

}  // namespace

SaveOutcome save_uImage(request_rec* r, const BodyInfo& info, apr_off_t limit, Clock::time_point deadline) {
  DRAVON_LOG(3, kTag, "enter %s\n", __func__);
  const char* cl = apr_table_get(r->headers_in, "Content-Length");
  DRAVON_LOG(3, kTag, "total: %d\n", static_cast<int>(info.length));
  DRAVON_LOG(3, kTag, "Content-Length: %s\n", cl ? ap_escape_html(r->pool, cl) : "(null)");
  if (!info.present) return {SaveResult::no_body};

  const std::string target = root_path("/tmp/uImage");
  TempFile file;
  if (!file.open(target)) {
    DRAVON_LOG(6, kTag, "apr_file_open failed\n");
    ::unlink(target.c_str());
    return {SaveResult::not_stored, file.error};
  }
  UploadReceiver receiver([&file](const char* p, size_t n) { return file.write_all(p, n); });

  apr_bucket_brigade* bb = apr_brigade_create(r->pool, r->connection->bucket_alloc);
  bool eos = false, read_error = false, too_large = false, timed_out = false;
  while (!eos && !read_error && !too_large) {
    if (Clock::get().now() >= deadline) {
      timed_out = true;
      break;
    }
    if (ap_get_brigade(r->input_filters, bb, AP_MODE_READBYTES, APR_BLOCK_READ, kReadSize) != APR_SUCCESS) {
      read_error = true;
      break;
    }
    for (apr_bucket* b = APR_BRIGADE_FIRST(bb); b != APR_BRIGADE_SENTINEL(bb); b = APR_BUCKET_NEXT(b)) {
      if (APR_BUCKET_IS_EOS(b)) {
        eos = true;
        DRAVON_LOG(3, kTag, "end: %d, buf addr: %p\n", static_cast<int>(receiver.consumed()), static_cast<void*>(b));
        break;
      }
      if (APR_BUCKET_IS_METADATA(b)) continue;
      const char* data = nullptr;
      apr_size_t len = 0;
      if (apr_bucket_read(b, &data, &len, APR_BLOCK_READ) != APR_SUCCESS) {
        read_error = true;
        break;
      }
      if (static_cast<apr_off_t>(receiver.consumed() + len) > limit) {
        DRAVON_LOG(6, kTag, "Upload larger than %" APR_OFF_T_FMT " bytes refused\n", limit);
        too_large = true;
        break;
      }
      receiver.feed(std::string_view(data, len));
    }
    apr_brigade_cleanup(bb);
  }

  if (timed_out) {
    DRAVON_LOG(6, kTag, "Upload not finished in time: %d bytes received, dropped\n", static_cast<int>(receiver.consumed()));
    ::unlink(target.c_str());
    return {SaveResult::timed_out};
  }
  if (read_error || (!info.chunked && static_cast<apr_off_t>(receiver.consumed()) != info.length)) {
    DRAVON_LOG(6, kTag, "Error reading request body.\n");
    ::unlink(target.c_str());
    return {SaveResult::cut_short};
  }
  if (too_large) {
    ::unlink(target.c_str());
    return {SaveResult::too_large};
  }
  receiver.finish();
  DRAVON_LOG(3, kTag, "Got %d bytes of request body data.\n", static_cast<int>(receiver.consumed()));
  if (!receiver.sink_ok() || !file.commit(target)) {
    DRAVON_LOG(6, kTag, "cannot store %s: %s\n", target.c_str(), std::strerror(file.error));
    ::unlink(target.c_str());
    return {SaveResult::not_stored, file.error};
  }
  return {receiver.status() == UploadReceiver::Status::data ? SaveResult::stored : SaveResult::malformed};
}

}  // namespace dravon::webapi
