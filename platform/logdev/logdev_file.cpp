// Stand-in for the board's log driver: a ring of fixed-size records in the regular file
// <DRAVON_ROOT>/dev/logmsg, mapped shared by every process of that root. Writers claim a slot with
// one atomic increment and publish it with a stamp (a seqlock), so concurrent writers never mix
// records and take no lock; a writer that dies half-way leaves one slot that readers skip. Each
// process keeps its own read position, as each open of the driver does.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "dravon/fileio.h"
#include "dravon/paths.h"
#include "dravonlog_record.h"

namespace {

// Ring geometry. Texts longer than a slot's text area are cut (each keeps its NUL).
constexpr uint32_t kMagic = 0x474F4C44;  // "DLOG"
constexpr uint32_t kVersion = 1;
constexpr uint32_t kSlots = 2048;
constexpr uint32_t kSlotSize = 1024;
constexpr size_t kHeaderSize = 64;
constexpr size_t kFileSize = kHeaderSize + size_t{kSlots} * kSlotSize;

// Header words.
constexpr size_t kHdrMagic = 0, kHdrVersion = 4, kHdrSlots = 8, kHdrSlotSize = 12, kHdrNext = 16;
// Slot words: the stamp is seq + 1 once the record is complete, 0 while it is being written.
enum SlotWord : size_t { kStamp, kTime, kTvSec, kTvUsec, kLevel, kLine, kTagSize, kMsgSize, kFuncSize, kSlotWords };
constexpr size_t kTextArea = kSlotSize - kSlotWords * 4;
static_assert(kTextArea % 4 == 0, "slot text area is copied in words");

uint32_t* word(unsigned char* base, size_t offset) { return reinterpret_cast<uint32_t*>(base + offset); }

struct Ring {
  unsigned char* base = nullptr;  // the mapping, never unmapped (the descriptor is never closed)
  // Read position of this process, and the record fetched by the last query.
  uint32_t cursor = 0;
  bool positioned = false;
  bool queried = false;
  uint32_t queried_seq = 0;
  uint32_t words[kSlotWords] = {};
  unsigned char text[kTextArea] = {};

  uint32_t* next() { return word(base, kHdrNext); }
  unsigned char* slot(uint32_t seq) { return base + kHeaderSize + size_t{seq % kSlots} * kSlotSize; }
};

std::mutex rings_mutex;  // guards rings and every Ring's read state
std::map<int, std::unique_ptr<Ring>> rings;
std::atomic<Ring*> last_ring{nullptr};
std::atomic<int> last_fd{-1};

Ring* find_ring(int fd) {
  if (last_fd.load(std::memory_order_acquire) == fd) return last_ring.load(std::memory_order_acquire);
  std::lock_guard<std::mutex> lock(rings_mutex);
  auto it = rings.find(fd);
  return it == rings.end() ? nullptr : it->second.get();
}

bool geometry_ok(unsigned char* base) {
  return *word(base, kHdrMagic) == kMagic && *word(base, kHdrVersion) == kVersion &&
         *word(base, kHdrSlots) == kSlots && *word(base, kHdrSlotSize) == kSlotSize;
}

// Maps the file, laying out an empty ring first if the file is new or not a ring of this geometry.
unsigned char* map_ring(int fd) {
  if (flock(fd, LOCK_EX) < 0) return nullptr;
  unsigned char* base = nullptr;
  struct stat st;
  if (fstat(fd, &st) == 0 && (static_cast<size_t>(st.st_size) == kFileSize || ftruncate(fd, kFileSize) == 0)) {
    void* m = mmap(nullptr, kFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m != MAP_FAILED) {
      base = static_cast<unsigned char*>(m);
      if (!geometry_ok(base)) {
        std::memset(base, 0, kFileSize);
        *word(base, kHdrVersion) = kVersion;
        *word(base, kHdrSlots) = kSlots;
        *word(base, kHdrSlotSize) = kSlotSize;
        __atomic_store_n(word(base, kHdrMagic), kMagic, __ATOMIC_RELEASE);
      }
    }
  }
  int saved = errno;
  flock(fd, LOCK_UN);
  errno = saved;
  return base;
}

// Packs the present texts one after another, each cut to fit and NUL-terminated; returns the sizes.
void pack_texts(const DravonLog* log, unsigned char* area, uint32_t sizes[3]) {
  const char* texts[3] = {log->tagSize ? log->tag : nullptr, log->msgSize ? log->msg : nullptr,
                          log->funcNameSize ? log->funcName : nullptr};
  size_t lens[3] = {};
  size_t total = 0;
  for (int i = 0; i < 3; ++i) {
    if (texts[i]) total += (lens[i] = std::strlen(texts[i])) + 1;
  }
  // Cut the message first, then the others, until everything fits.
  for (int i : {1, 0, 2}) {
    if (total <= kTextArea || !texts[i]) continue;
    size_t cut = std::min(lens[i], total - kTextArea);
    lens[i] -= cut;
    total -= cut;
  }
  size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    sizes[i] = 0;
    if (!texts[i]) continue;
    std::memcpy(area + pos, texts[i], lens[i]);
    area[pos + lens[i]] = 0;
    sizes[i] = static_cast<uint32_t>(lens[i] + 1);
    pos += lens[i] + 1;
  }
}

// Reads one complete record into `ring`'s query state; false if the slot holds another record or
// is being written.
bool snapshot(Ring& ring, uint32_t seq) {
  unsigned char* s = ring.slot(seq);
  if (__atomic_load_n(word(s, 0), __ATOMIC_ACQUIRE) != seq + 1) return false;
  // Acquire loads keep the stamp's second reading after every word read.
  for (size_t i = 1; i < kSlotWords; ++i) ring.words[i] = __atomic_load_n(word(s, i * 4), __ATOMIC_ACQUIRE);
  for (size_t i = 0; i < kTextArea; i += 4) {
    uint32_t w = __atomic_load_n(word(s, kSlotWords * 4 + i), __ATOMIC_ACQUIRE);
    std::memcpy(ring.text + i, &w, 4);
  }
  if (__atomic_load_n(word(s, 0), __ATOMIC_RELAXED) != seq + 1) return false;
  uint32_t used = ring.words[kTagSize] + ring.words[kMsgSize] + ring.words[kFuncSize];
  return used <= kTextArea;
}

uint32_t oldest(uint32_t next) { return next > kSlots ? next - kSlots : 0; }

}  // namespace

extern "C" int dravon_logdev_open(void) {
  // Never through a link or onto a FIFO planted at the device's path. Every user of the root
  // writes the one device, whoever made it.
  int fd = dravon::open_log_file(dravon::root_path(DRAVON_LOG_DEVICE), O_RDWR, 0644, dravon::LogFileOwner::any_user)
               .release();
  if (fd < 0) {
    if (errno == EINVAL || errno == EMLINK) errno = ENODEV;
    return -1;
  }
  unsigned char* base = map_ring(fd);
  if (!base) {
    int saved = errno;
    close(fd);
    errno = saved;
    return -1;
  }
  auto ring = std::make_unique<Ring>();
  ring->base = base;
  std::lock_guard<std::mutex> lock(rings_mutex);
  Ring* r = ring.get();
  rings[fd] = std::move(ring);
  last_ring.store(r, std::memory_order_release);
  last_fd.store(fd, std::memory_order_release);
  return fd;
}

extern "C" int dravon_logdev_store(int fd, const DravonLog* log) {
  Ring* ring = find_ring(fd);
  if (!ring) {
    errno = EBADF;
    return -1;
  }
  unsigned char area[kTextArea] = {};
  uint32_t sizes[3];
  pack_texts(log, area, sizes);
  const uint32_t values[kSlotWords] = {0,
                                       static_cast<uint32_t>(log->time),
                                       static_cast<uint32_t>(log->tv_sec),
                                       static_cast<uint32_t>(log->tv_usec),
                                       static_cast<uint32_t>(log->level),
                                       static_cast<uint32_t>(log->line),
                                       sizes[0],
                                       sizes[1],
                                       sizes[2]};

  uint32_t seq = __atomic_fetch_add(ring->next(), 1, __ATOMIC_ACQ_REL);
  unsigned char* s = ring->slot(seq);
  // Release stores keep every word written after the stamp is cleared.
  __atomic_store_n(word(s, 0), 0, __ATOMIC_RELAXED);
  for (size_t i = 1; i < kSlotWords; ++i) __atomic_store_n(word(s, i * 4), values[i], __ATOMIC_RELEASE);
  size_t used = (sizes[0] + sizes[1] + sizes[2] + 3) & ~size_t{3};
  for (size_t i = 0; i < used; i += 4) {
    uint32_t w;
    std::memcpy(&w, area + i, 4);
    __atomic_store_n(word(s, kSlotWords * 4 + i), w, __ATOMIC_RELEASE);
  }
  __atomic_store_n(word(s, 0), seq + 1, __ATOMIC_RELEASE);
  return 0;
}

extern "C" int dravon_logdev_query(int fd, DravonLog* log) {
  Ring* ring = find_ring(fd);
  if (!ring) {
    errno = EBADF;
    return -1;
  }
  std::lock_guard<std::mutex> lock(rings_mutex);
  const uint32_t next = __atomic_load_n(ring->next(), __ATOMIC_ACQUIRE);
  const uint32_t first = oldest(next);
  if (!ring->positioned || ring->cursor < first) ring->cursor = first;
  ring->positioned = true;
  ring->queried = false;
  // Skip records overwritten or left half-written by a writer that died.
  for (; ring->cursor < next; ++ring->cursor) {
    if (snapshot(*ring, ring->cursor)) {
      ring->queried = true;
      ring->queried_seq = ring->cursor;
      log->tagSize = ring->words[kTagSize];
      log->msgSize = ring->words[kMsgSize];
      log->funcNameSize = ring->words[kFuncSize];
      return 0;
    }
  }
  errno = ENODATA;
  return -1;
}

extern "C" int dravon_logdev_get(int fd, DravonLog* log) {
  Ring* ring = find_ring(fd);
  if (!ring) {
    errno = EBADF;
    return -1;
  }
  std::lock_guard<std::mutex> lock(rings_mutex);
  const uint32_t* w = ring->words;
  if (!ring->queried || log->tagSize != w[kTagSize] || log->msgSize != w[kMsgSize] ||
      log->funcNameSize != w[kFuncSize]) {
    errno = EINVAL;
    return -1;
  }
  log->time = static_cast<int32_t>(w[kTime]);
  log->tv_sec = static_cast<int32_t>(w[kTvSec]);
  log->tv_usec = static_cast<int32_t>(w[kTvUsec]);
  log->level = static_cast<int32_t>(w[kLevel]);
  log->line = static_cast<int32_t>(w[kLine]);
  size_t pos = 0;
  for (auto [size, dest] : {std::pair{log->tagSize, log->tag}, std::pair{log->msgSize, log->msg},
                            std::pair{log->funcNameSize, log->funcName}}) {
    if (size == 0) continue;
    std::memcpy(dest, ring->text + pos, size);
    pos += size;
  }
  ring->queried = false;
  ring->cursor = ring->queried_seq + 1;
  return 0;
}

extern "C" int dravon_logdev_last(int fd, int32_t* count) {
  Ring* ring = find_ring(fd);
  if (!ring || *count < 0) {
    errno = ring ? EINVAL : EBADF;
    return -1;
  }
  std::lock_guard<std::mutex> lock(rings_mutex);
  const uint32_t next = __atomic_load_n(ring->next(), __ATOMIC_ACQUIRE);
  const uint32_t avail = std::min<uint32_t>(static_cast<uint32_t>(*count), next - oldest(next));
  ring->cursor = next - avail;
  ring->positioned = true;
  ring->queried = false;
  *count -= static_cast<int32_t>(avail);
  return 0;
}
