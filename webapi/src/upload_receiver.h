// The firmware upload's body parser: takes a multipart/form-data body holding one file part, read
// by read, and hands on exactly the bytes of the file. The boundary is the body's first line; the
// part headers end at the blank line after their "Content-Type" line; the closing delimiter at the
// end of the body is held back and never handed on.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace dravon::webapi {

class UploadReceiver {
 public:
  enum class Status {
    headers,          // still reading the boundary line and the part headers
    data,             // handing on file bytes
    no_content_type,  // no "Content-Type" among the first kHeadLimit bytes
    no_header_end,    // no blank line after "Content-Type" within the first kHeadLimit bytes
  };
  // How much of the body's start is searched for the part headers (one read of the server).
  static constexpr size_t kHeadLimit = 8192;

  // `sink` receives the file's bytes in order; it returns false when they could not be stored.
  explicit UploadReceiver(std::function<bool(const char*, size_t)> sink);

  // One read of the body.
  void feed(std::string_view data);
  // The body has ended: the held-back closing delimiter is dropped.
  void finish();

  Status status() const { return status_; }
  // The boundary line ("--" and the boundary), once known.
  const std::string& boundary() const { return boundary_; }
  // Body bytes taken so far (headers and delimiters included), and file bytes handed on.
  size_t consumed() const { return consumed_; }
  size_t written() const { return written_; }
  // False once the sink refused bytes.
  bool sink_ok() const { return sink_ok_; }

 private:
  void parse_head(bool at_end);
  void take(std::string_view data);
  void put(const char* p, size_t n);

  std::function<bool(const char*, size_t)> sink_;
  Status status_ = Status::headers;
  std::string head_;     // the body's start while the headers are not complete
  std::string boundary_;
  std::string pending_;  // the last bytes seen, which may be the closing delimiter
  size_t trailer_ = 0;   // length of the closing delimiter: CR LF, boundary line, "--", CR LF
  size_t consumed_ = 0;
  size_t written_ = 0;
  bool sink_ok_ = true;
};

}  // namespace dravon::webapi
