// The firmware upload's multipart parser, fed in reads of every size.
#include <gtest/gtest.h>

#include <string>

#include "upload_receiver.h"

namespace dravon::webapi {
namespace {

struct Outcome {
  std::string stored;
  UploadReceiver::Status status;
};

Outcome receive(const std::string& body, size_t read_size) {
  Outcome out;
  UploadReceiver rx([&](const char* p, size_t n) {
    out.stored.append(p, n);
    return true;
  });
  for (size_t i = 0; i < body.size(); i += read_size) rx.feed(std::string_view(body).substr(i, read_size));
  rx.finish();
  out.status = rx.status();
  EXPECT_EQ(rx.consumed(), body.size());
  return out;
}

std::string body(const std::string& headers, const std::string& file) {
  return "--b0undary\r\n" + headers + "\r\n\r\n" + file + "\r\n--b0undary--\r\n";
}

TEST(UploadReceiver, StoresExactlyTheFilePartWhateverTheReadSizes) {
  std::string file;
  for (int i = 0; i < 20000; ++i) file += static_cast<char>(i * 7 % 256);
  file += "\r\n--b0undary\r\n\r\n";  // delimiter-like bytes at the end of the file itself
  const std::string browser = "Content-Disposition: form-data; name=\"f\"; filename=\"x\"\r\nContent-Type: a/b";
  using S = UploadReceiver::Status;
  struct Case {
    const char* name;
    std::string body;
    std::string stored;
    S status;
  };
  const Case cases[] = {
      {"browser", body(browser, file), file, S::data},
      {"header after Content-Type", body(browser + "\r\nX-Later: 1", file), file, S::data},
      {"empty file", body(browser, ""), "", S::data},
      {"no Content-Type", body("Content-Disposition: form-data", file), "", S::no_content_type},
      {"no blank line", "--b0undary\r\nContent-Type: a/b\r\n" + std::string(9000, 'x'), "", S::no_header_end},
      {"Content-Type past the first read", "--b0undary\r\n" + std::string(8200, 'h') + "Content-Type: a\r\n\r\nx", "",
       S::no_content_type},
  };
  for (const auto& c : cases) {
    for (size_t read_size : {size_t{1}, size_t{7}, size_t{100}, size_t{8192}, c.body.size()}) {
      Outcome out = receive(c.body, read_size);
      EXPECT_EQ(out.status, c.status) << c.name << ", reads of " << read_size;
      EXPECT_TRUE(out.stored == c.stored) << c.name << ", reads of " << read_size;
    }
  }
}

TEST(UploadReceiver, AFailedWriteIsReported) {
  UploadReceiver rx([](const char*, size_t) { return false; });
  rx.feed(body("Content-Type: a", std::string(100, 'x')));
  rx.finish();
  EXPECT_FALSE(rx.sink_ok());
}

}  // namespace
}  // namespace dravon::webapi
