// Fuzz target: request parameters (strict and lenient decoding, query splitting) and the firmware
// upload's multipart parser, fed in reads whose sizes come from the input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "params.h"
#include "upload_receiver.h"

using namespace dravon::webapi;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  if (mode & 1) {
    // A POST body: decoded as a whole, then split and decoded once more.
    auto decoded = url_decode_strict(input);
    auto params = split_args(decoded ? std::string_view(*decoded) : input);
    for (const auto& [key, value] : params) {
      if (key.size() > input.size() || value.size() > input.size()) __builtin_trap();
      (void)url_decode_strict(value);
    }
    return 0;
  }

  size_t stored = 0;
  UploadReceiver rx([&stored](const char*, size_t n) {
    stored += n;
    return true;
  });
  const size_t read_size = 1 + (mode >> 1) * 67;  // 1 to 8510 bytes per read
  for (size_t i = 0; i < input.size(); i += read_size) rx.feed(input.substr(i, read_size));
  rx.finish();
  if (rx.consumed() != input.size() || stored != rx.written() || stored > input.size()) __builtin_trap();
  if (rx.status() != UploadReceiver::Status::data && stored != 0) __builtin_trap();
  return 0;
}
