/* Stand-in for the board's NVRAM library: settings by block (0 boot, 1 system) and key, kept in
 * files under DRAVON_ROOT that every process shares. Each set is written atomically (temporary
 * file, fsync, rename), so a crash or power cut never leaves a torn store. */
#ifndef DRAVON_NVRAM_H
#define DRAVON_NVRAM_H

#ifdef __cplusplus
extern "C" {
#endif

#define NVRAM_BLOCKS 2

/* The stored text, or "" for a key never set or a bad block. The text stays valid until the same
 * thread's eighth next call (copy it to keep it longer). */
const char* nvram_bufget(int index, const char* name);
/* Stores one value; 0 on success, -1 on failure (errno ENOSPC: the block would not hold it). */
int nvram_bufset(int index, const char* name, const char* value);
/* Makes the block's sets permanent (every set already is); 0 on success, -1 for a bad block. */
int nvram_commit(int index);

#ifdef __cplusplus
}

#include <cstddef>
#include <map>
#include <string>

namespace dravon::nvram {

using Block = std::map<std::string, std::string>;

// The board's block size in bytes: "block_size" in <root>/etc/nvram.conf, 64 KiB by default.
constexpr size_t kBoardBlockSize = 64 * 1024;
size_t block_size();
// The bytes `values` take in a block, as the board lays it out: "key=value" and a NUL per entry.
size_t used_bytes(const Block& values);

// The file that holds one block: <root>/etc/nvram/block<N>.
std::string store_path(int block);
// Every key of a block (empty for a missing store or a bad block).
Block load(int block);
// Replaces a whole block atomically; false on failure.
bool store(int block, const Block& values);
// Fills every block whose store does not exist yet from a defaults file: "key=value" lines, with
// "[0]" or "[1]" lines choosing the block (block 1 until one does), "#" comments. With `reset`,
// every block is replaced. False when the file cannot be read, a block would not hold its
// defaults or a store cannot be written.
bool seed(const std::string& defaults_file, bool reset = false);

}  // namespace dravon::nvram
#endif

#endif /* DRAVON_NVRAM_H */
