// The device database image in flash partition "mtd4": the model serialised into records,
// compressed with zlib behind a 12-byte header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr uint32_t kDataSaveMagic = 0xA5A55A5A;  // bytes 5A 5A A5 A5
constexpr size_t kDataSaveHeaderSize = 12;
constexpr uint32_t kMaxStreamSize = 0x40000;      // the stream length plus 64 stays below
constexpr uint32_t kMaxCompressedSize = 0x1FFF8;  // the compressed length stays below
constexpr size_t kMinStreamSize = 170;            // shorter streams are never written

// Rebuilds the model from the image in flash (start-up, before the workers).
void DataManagerRestore();
// Saves the model unless its image is the one last written or queued: `now` non-zero writes on the
// caller's thread, 0 queues the write for the system-job thread. Not under a device's channel lock.
void DataManagerSave(int now);

// The record stream of the whole model, in save order (modules whose port is open and the camera
// module). Empty when the buffer ran out of memory.
std::vector<uint8_t> DataManagerBuildStream();
// Rebuilds the model from a record stream; stops at the first record that does not fit in what is
// left. Runs on the caller's thread with no worker running (start-up, tests).
void DataManagerParseStream(const uint8_t* stream, size_t length);
// Called by the system-job thread after writing a queued image (job 11): a written image's stream
// becomes the remembered one; a failed write forgets it, so the next save writes again.
void DataManagerImageWritten(const uint8_t* image, size_t length, bool ok);
// Forgets the remembered and the queued streams (tests; a new start).
void DataManagerResetState();
