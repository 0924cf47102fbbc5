// Checking and writing a 6 MiB kernel image into both boot slots of the file-backed flash, against
// a plain copy of the same bytes into the same two places, and the CRC-32 throughput of the check.
// Run by hand: bench_update_flash [runs]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dravon/fileio.h"
#include "dravon/mtd.h"
#include "dravon/nvram.h"
#include "dravon/unique_fd.h"
#include "flash_writer.h"
#include "image_check.h"
#include "progress.h"
#include "temp_dir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kImageSize = 6 << 20;
constexpr uint32_t kSlots[2] = {0xb00000, 0x490000};  // written in this order (root in mtdblock8)

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void put_be32(std::string& s, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

std::string make_image() {
  std::string image(kImageSize, '\0');
  uint32_t seed = 1;
  for (size_t i = 64; i < image.size(); ++i) {
    seed = seed * 1103515245u + 12345u;
    image[i] = static_cast<char>(seed >> 16);
  }
  put_be32(image, 0, 0x35162491);
  auto data = reinterpret_cast<const unsigned char*>(image.data());
  put_be32(image, 24, dravon::update::imageCrc32(data + 64, image.size() - 64));
  return image;
}

// The same bytes into the same two places of a plain file, 64 KiB at a time.
bool plain_copy(const std::string& from, const std::string& to) {
  dravon::UniqueFd out(::open(to.c_str(), O_WRONLY | O_CLOEXEC));
  if (!out) return false;
  std::vector<char> buf(0x10000);
  for (uint32_t slot : kSlots) {
    dravon::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in) return false;
    off_t at = slot;
    for (ssize_t n; (n = ::read(in.get(), buf.data(), buf.size())) > 0; at += n)
      if (::pwrite(out.get(), buf.data(), static_cast<size_t>(n), at) != n) return false;
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  dravon::test::TempRoot root;
  dravon::make_dirs(root / "/tmp");
  const std::string image_path = root / "/tmp/uImage";
  const std::string image = make_image();
  if (!dravon::write_file_atomic(image_path, image) || !dravon::mtd::create_flash({{"ALL", 0x2000000}}) ||
      !dravon::nvram::store(0, {{"bootargs", "console=ttyS1,57600n8 init=/init root=/dev/mtdblock8"},
                                {"bootAddr_1", "0xbc490000"},
                                {"bootAddr_2", "0xbcb00000"}})) {
    std::fprintf(stderr, "set-up failed\n");
    return 1;
  }
  dravon::update::kernelPath = image_path;

  std::vector<double> update_times, check_times, copy_times;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    bool ok = dravon::update::checkKernelCRC(image_path, "KVQB");
    check_times.push_back(seconds_since(start));
    ok = ok && dravon::update::updateDualImages(image_path);
    update_times.push_back(seconds_since(start));
    if (!ok) {
      std::fprintf(stderr, "update failed\n");
      return 1;
    }
    start = Clock::now();
    if (!plain_copy(image_path, dravon::mtd::partition_path(0))) return 1;
    copy_times.push_back(seconds_since(start));
  }

  const auto* data = reinterpret_cast<const unsigned char*>(image.data());
  const int crc_rounds = 20;
  auto start = Clock::now();
  uint32_t sink = 0;
  for (int i = 0; i < crc_rounds; ++i) sink += dravon::update::imageCrc32(data, image.size());
  double crc_s = seconds_since(start);

  double mib = static_cast<double>(kImageSize) / (1 << 20);
  std::printf("image %.0f MiB, both slots, %d runs (medians)\n", mib, runs);
  std::printf("check + dual write: %8.1f ms  (check alone %.1f ms)\n", median(update_times) * 1e3,
              median(check_times) * 1e3);
  std::printf("plain copy, 2 slots: %7.1f ms\n", median(copy_times) * 1e3);
  std::printf("ratio:               %7.1f x\n", median(update_times) / median(copy_times));
  std::printf("CRC-32:              %7.0f MiB/s (%08x)\n", mib * crc_rounds / crc_s, sink);
  return 0;
}
