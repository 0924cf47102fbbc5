// Shared by the transfer sources: the temporary file renamed into place, the RTSP recorder.
#pragma once

#include <string>

#include "util_ex/transfer.h"

namespace util_ex_detail {

// A temporary file beside `final_path` (".name.XXXXXX"): removed on destruction unless committed,
// that is fsync'd and renamed to the final name.
class TempFile {
 public:
  explicit TempFile(const std::string& final_path);
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  bool open();
  int fd() const { return fd_; }
  int release_fd();  // the caller closes it (after writing) before commit
  bool commit();

 private:
  std::string final_, path_;
  int fd_ = -1;
  bool committed_ = false;
};

int RecordRtsp(const http_req& request);

}  // namespace util_ex_detail
