// Multipart parsing of the firmware upload.
#include "upload_receiver.h"

#include <algorithm>

#include "dravonlog.h"

namespace dravon::webapi {
namespace {
constexpr const char* kTag = "apache";
}

UploadReceiver::UploadReceiver(std::function<bool(const char*, size_t)> sink) : sink_(std::move(sink)) {}

void UploadReceiver::feed(std::string_view data) {
  consumed_ += data.size();
  if (status_ == Status::headers) {
    // Keep at most what the headers may span; the rest of this read is file data or beyond.
    size_t room = kHeadLimit > head_.size() ? kHeadLimit - head_.size() : 0;
    size_t n = std::min(room, data.size());
    head_.append(data.substr(0, n));
    parse_head(head_.size() >= kHeadLimit);
    if (status_ == Status::data) {
      // parse_head handed on the head's tail; what this read holds beyond the head follows it.
      take(data.substr(n));
    }
    return;
  }
  if (status_ == Status::data) take(data);
}

void UploadReceiver::finish() {
  if (status_ == Status::headers) parse_head(true);
  pending_.clear();
}

void UploadReceiver::parse_head(bool at_end) {
  size_t eol = head_.find("\r\n");
  size_t type = head_.find("Content-Type");
  if (type == std::string::npos) {
    if (!at_end) return;
    DRAVON_LOG(6, kTag, "ap_strstr failed on search Content-Type\n");
    status_ = Status::no_content_type;
    return;
  }
  size_t end = head_.find("\r\n\r\n", type);
  if (end == std::string::npos || eol == std::string::npos) {
    if (!at_end) return;
    DRAVON_LOG(6, kTag, "ap_strstr failed on search \\r\\n\n");
    status_ = Status::no_header_end;
    return;
  }
  boundary_ = head_.substr(0, eol);
  trailer_ = boundary_.size() + 6;
  DRAVON_LOG(3, kTag, "bufSize: %d, %p %p\n", static_cast<int>(boundary_.size() + 1),
             static_cast<const void*>(boundary_.data()), static_cast<const void*>(head_.data()));
  DRAVON_LOG(3, kTag, "boundary: %s\n", boundary_.c_str());
  status_ = Status::data;
  std::string rest = head_.substr(end + 4);
  head_.clear();
  head_.shrink_to_fit();
  take(rest);
}

// Hands on everything but the last trailer_ bytes seen so far.
void UploadReceiver::take(std::string_view data) {
  size_t avail = pending_.size() + data.size();
  if (avail <= trailer_) {
    pending_.append(data);
    return;
  }
  size_t out = avail - trailer_;
  size_t from_pending = std::min(out, pending_.size());
  put(pending_.data(), from_pending);
  put(data.data(), out - from_pending);
  // Keep the last trailer_ bytes: the rest of pending_ followed by the end of data.
  std::string keep = pending_.substr(from_pending);
  size_t from_data = trailer_ - keep.size();
  keep.append(data.substr(data.size() - from_data));
  pending_ = std::move(keep);
}

void UploadReceiver::put(const char* p, size_t n) {
  if (n == 0) return;
  if (!sink_(p, n)) {
    if (sink_ok_) DRAVON_LOG(6, kTag, "apr_file_write failed\n");
    sink_ok_ = false;
  }
  written_ += n;
}

}  // namespace dravon::webapi
