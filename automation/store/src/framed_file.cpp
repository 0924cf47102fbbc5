// The framing of the configuration files (4-byte little-endian length L, then the JSON text and
// its NUL, L bytes), written atomically, the copy that backups and restores make, and the move
// that keeps a file over the size limit aside.
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "app/config_files.h"
#include "app/store.h"
#include "dravon/clock.h"
#include "dravon/fileio.h"
#include "framed_file.h"
#include "store_log.h"

namespace app {

int bufWriteToFile(const std::string& path, const std::string& text, uint32_t L, mode_t mode) {
  APP_LOG(3, "enter %s\n", __func__);
  if (L != text.size() + 1) {
    APP_LOG(6, "length %u does not match the text (%zu characters)\n", L, text.size());
    return -1;
  }
  std::string framed;
  framed.reserve(4 + L);
  for (int shift = 0; shift < 32; shift += 8) framed.push_back(static_cast<char>((L >> shift) & 0xFF));
  framed.append(text);
  framed.push_back('\0');
  if (!dravon::write_file_atomic(path, framed, mode)) {
    APP_LOG(6, "write %s failed: %s\n", path.c_str(), std::strerror(errno));
    return -1;
  }
  appContig_ts = std::chrono::duration_cast<std::chrono::seconds>(
                     dravon::Clock::get().wall().time_since_epoch())
                     .count();
  APP_LOG(3, "leave %s\n", __func__);
  return 0;
}

FramedText readFramedText(const std::string& path, size_t maxText) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      APP_LOG(4, "%s not exist.\n", path.c_str());
      return {FramedText::missing, {}};
    }
    APP_LOG(6, "stat %s: %s\n", path.c_str(), std::strerror(errno));
    return {FramedText::broken, {}};
  }
  if (st.st_size == 0) {
    ::unlink(path.c_str());
    APP_LOG(4, "%s is empty.", path.c_str());
    return {FramedText::broken, {}};
  }
  if (framedTextOver(static_cast<uint64_t>(st.st_size), maxText)) {
    APP_LOG(6, "%s is %lld bytes, over the configuration limit of %zu: not loaded\n", path.c_str(),
            static_cast<long long>(st.st_size), maxText);
    return {FramedText::too_large, {}};
  }
  std::optional<std::string> data = dravon::read_file(path);
  if (!data) {
    APP_LOG(6, "fopen %s: %s\n", path.c_str(), std::strerror(errno));
    return {FramedText::broken, {}};
  }
  if (data->size() < 5) {
    APP_LOG(4, "%s is too short\n", path.c_str());
    return {FramedText::broken, {}};
  }
  const std::string& d = *data;
  size_t start = 4;
  if (d[2] == '{') {
    start = 2;  // an older file with a 2-byte length
  } else {
    uint32_t L = 0;
    for (int i = 3; i >= 0; --i) L = (L << 8) | static_cast<unsigned char>(d[i]);
    if (static_cast<uint64_t>(L) + 4 != d.size() || d.back() != '\0') {
      APP_LOG(6, "%s: framing broken (length %u, size %zu)\n", path.c_str(), L, d.size());
      return {FramedText::broken, {}};
    }
  }
  size_t end = d.find('\0', start);
  return {FramedText::ok, d.substr(start, end == std::string::npos ? std::string::npos : end - start)};
}

std::optional<std::string> jsonStrReadFromFile(const std::string& path, size_t maxText) {
  FramedText file = readFramedText(path, maxText);
  if (file.status != FramedText::ok) return std::nullopt;
  return std::move(file.text);
}

std::optional<std::string> keepAside(const std::string& path) {
  for (unsigned n = 1;; ++n) {
    std::string kept = path + ".oversized" + (n == 1 ? "" : "." + std::to_string(n));
    // A link, unlike rename, never replaces what is already there.
    if (::link(path.c_str(), kept.c_str()) == 0) {
      if (::unlink(path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(kept.c_str());
        errno = saved;
        return std::nullopt;
      }
      return kept;
    }
    if (errno != EEXIST) return std::nullopt;
  }
}

int copyFile(const std::string& source, const std::string& destination) {
  struct stat st;
  std::optional<std::string> data;
  if (::stat(source.c_str(), &st) != 0 || !(data = dravon::read_file(source))) {
    APP_LOG(6, "copy %s: %s\n", source.c_str(), std::strerror(errno));
    return -1;
  }
  if (!dravon::write_file_atomic(destination, *data, st.st_mode & 07777)) {
    APP_LOG(6, "copy %s to %s: %s\n", source.c_str(), destination.c_str(), std::strerror(errno));
    return -1;
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, destination.c_str(), times, 0);
  APP_LOG(3, "copied %s to %s\n", source.c_str(), destination.c_str());
  return 0;
}

}  // namespace app
