// NVRAM stand-in: one text file per block ("key=value" lines, with \\, \n and \r escaped in values).
// Sets are serialised across processes by a lock file beside the store; reads need no lock
// because the store is only ever replaced by rename.
#include "dravon/nvram.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <sstream>

#include "dravon/fileio.h"
#include "dravon/paths.h"
#include "dravon/settings_file.h"
#include "dravon/unique_fd.h"

namespace dravon::nvram {
namespace {

bool valid_block(int block) { return block >= 0 && block < NVRAM_BLOCKS; }

std::string escape(const std::string& v) {
  std::string out;
  for (char c : v) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

std::string unescape(const std::string& v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] != '\\' || i + 1 == v.size()) {
      out += v[i];
      continue;
    }
    char c = v[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
  }
  return out;
}

// Parses "key=value" lines into `out`; "[N]" lines switch block when `blocks` is given.
void parse(const std::string& text, Block& out, std::array<Block, NVRAM_BLOCKS>* blocks = nullptr) {
  std::istringstream in(text);
  std::string line;
  Block* current = &out;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (blocks && line.size() == 3 && line[0] == '[' && line[2] == ']' && line[1] >= '0' &&
        line[1] < '0' + NVRAM_BLOCKS) {
      current = &(*blocks)[line[1] - '0'];
      continue;
    }
    auto eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    (*current)[line.substr(0, eq)] = unescape(line.substr(eq + 1));
  }
}

std::string format(const Block& values) {
  std::string out;
  for (const auto& [k, v] : values) out += k + "=" + escape(v) + "\n";
  return out;
}

// Holds the block's lock file for the duration of a read-modify-write.
class BlockLock {
 public:
  // The lock file holds nothing: readable by all, so that the users who share the store (and
  // may not write this file) lock it read-only.
  explicit BlockLock(int block) : fd_(::open((store_path(block) + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (!fd_ && errno == EACCES) fd_ = UniqueFd(::open((store_path(block) + ".lock").c_str(), O_RDONLY | O_CLOEXEC));
    if (fd_) locked_ = ::flock(fd_.get(), LOCK_EX) == 0;
  }
  bool locked() const { return locked_; }

 private:
  UniqueFd fd_;
  bool locked_ = false;
};

// Per-process cache of each block, re-read when its file changes.
struct Cache {
  std::mutex mutex;
  struct Entry {
    Block values;
    ino_t ino = 0;
    struct timespec mtime {};
    off_t size = -1;
  };
  std::array<Entry, NVRAM_BLOCKS> blocks;
};
Cache cache;

}  // namespace

size_t block_size() {
  const SettingsMap s = readSettingsFile("/etc/nvram.conf");
  return static_cast<size_t>(settingInt(s, "block_size", static_cast<int>(kBoardBlockSize), 1024, 16 * 1024 * 1024));
}

size_t used_bytes(const Block& values) {
  size_t used = 0;
  for (const auto& [k, v] : values) used += k.size() + v.size() + 2;
  return used;
}

std::string store_path(int block) { return root_path("/etc/nvram/block" + std::to_string(block)); }

Block load(int block) {
  Block out;
  if (!valid_block(block)) return out;
  if (auto text = read_file(store_path(block))) parse(*text, out);
  return out;
}

namespace {

// A set reads the whole block first: a store that exists but cannot be read fails the set
// instead of being replaced by the one new key.
bool load_for_update(int block, Block& out) {
  std::string path = store_path(block);
  if (auto text = read_file(path)) {
    parse(*text, out);
    return true;
  }
  return errno == ENOENT;
}

}  // namespace

bool store(int block, const Block& values) {
  if (!valid_block(block)) return false;
  std::string path = store_path(block);
  auto slash = path.rfind('/');
  if (!make_dirs(path.substr(0, slash))) return false;
  // A replaced store keeps its mode and, where we may set them, its owner and group, so that
  // processes of another user that share it (the web server's children) can still use it.
  struct stat old;
  bool existed = ::stat(path.c_str(), &old) == 0;
  if (!write_file_atomic(path, format(values), existed ? (old.st_mode & 07777) : 0600)) return false;
  if (existed && ::geteuid() == 0 && (old.st_uid != 0 || old.st_gid != 0))
    (void)!::chown(path.c_str(), old.st_uid, old.st_gid);
  return true;
}

bool seed(const std::string& defaults_file, bool reset) {
  auto text = read_file(defaults_file);
  if (!text) return false;
  std::array<Block, NVRAM_BLOCKS> blocks;
  parse(*text, blocks[1], &blocks);
  const size_t capacity = block_size();
  for (int b = 0; b < NVRAM_BLOCKS; ++b) {
    struct stat st;
    if (!reset && ::stat(store_path(b).c_str(), &st) == 0) continue;
    if (used_bytes(blocks[b]) > capacity) {
      errno = ENOSPC;
      return false;
    }
    if (!store(b, blocks[b])) return false;
  }
  return true;
}

}  // namespace dravon::nvram

using namespace dravon::nvram;

extern "C" const char* nvram_bufget(int index, const char* name) {
  // A few results stay valid at once, so that a caller may hold several values.
  thread_local std::array<std::string, 8> results;
  thread_local size_t turn = 0;
  if (!valid_block(index) || !name) return "";
  std::string& out = results[turn++ % results.size()];
  out.clear();

  std::lock_guard<std::mutex> lock(cache.mutex);
  auto& entry = cache.blocks[index];
  struct stat st;
  if (::stat(store_path(index).c_str(), &st) != 0) {
    entry = {};
    return "";
  }
  if (st.st_ino != entry.ino || st.st_size != entry.size || st.st_mtim.tv_sec != entry.mtime.tv_sec ||
      st.st_mtim.tv_nsec != entry.mtime.tv_nsec) {
    entry.values = load(index);
    entry.ino = st.st_ino;
    entry.size = st.st_size;
    entry.mtime = st.st_mtim;
  }
  auto it = entry.values.find(name);
  if (it != entry.values.end()) out = it->second;
  return out.c_str();
}

extern "C" int nvram_bufset(int index, const char* name, const char* value) {
  if (!valid_block(index) || !name || !*name || *name == '#' || *name == '[' || std::strchr(name, '=') || std::strchr(name, '\n') || !value) return -1;
  std::string path = store_path(index);
  if (!dravon::make_dirs(path.substr(0, path.rfind('/')))) return -1;
  BlockLock lock(index);
  if (!lock.locked()) return -1;
  Block values;
  if (!load_for_update(index, values)) return -1;
  const size_t before = used_bytes(values);
  values[name] = value;
  // As a real block: a set that does not fit is refused. A store left larger by an older version
  // may still shrink.
  const size_t after = used_bytes(values);
  if (after > block_size() && after > before) {
    errno = ENOSPC;
    return -1;
  }
  return store(index, values) ? 0 : -1;
}

extern "C" int nvram_commit(int index) { return valid_block(index) ? 0 : -1; }
