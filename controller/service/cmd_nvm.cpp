// Module memory, NVM and node firmware keywords: single bytes of the module's memory and external
// NVM, 128-byte blocks, dumps of the external NVM to a text or binary file and back, the module NVM
// backup and restore, and the upload and start of a node's firmware update.
// Every request runs on the listener thread and holds it for the whole transfer (a dump is 256
// synchronous reads; a restore adds 3 ms per block and 1.5 s at the end, on the injectable clock).
// Dumps are checked block by block and written atomically, so a failed dump leaves no partial file;
// the finish marker is created only after a complete run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "cc/firmware_update.h"
#include "controller.h"
#include "dravon/clock.h"
#include "dravon/fileio.h"
#include "dravon/paths.h"
#include "dravon/unique_fd.h"
#include "dravonlog.h"
#include "json_args.h"
#include "json_commands.h"
#include "json_views.h"
#include "link/requests.h"
#include "service_state.h"

namespace {

using std::chrono::milliseconds;

constexpr uint8_t kOk = ZWAVE_SEND_CMD_RESULT_OK;
constexpr uint32_t kExtNvmSize = 32768;
constexpr uint32_t kBlock = 128;
constexpr size_t kFileNameBuffer = 128;  // the board's file-name buffer, NUL included
constexpr uint8_t kNvmInProgress = 0x00, kNvmEnd = 0xFF;
constexpr const char* kExtNvmMarker = "/tmp/ZWAVE_NVM.fin";
constexpr const char* kBackupMarker = "/tmp/ZNVM.fin";
constexpr const char* kTextFiles[] = {"/media/sda1/KVQB/ZWAVE_NVM.txt", "/media/mmcblk0p1/ZWAVE_NVM.txt"};

int32_t Arg(const JsonRequest& req, const char* key, int32_t dflt) { return CommonGetJsonInt(req.control, key, dflt); }

void Sleep(milliseconds d) { dravon::Clock::get().sleep_for(d); }

// The board path "<path>/<name>" when "path" is an absolute folder without a ".." component whose
// file name fits the board's buffer; empty otherwise.
std::string FileFromPath(const JsonRequest& req, const char* name) {
  const char* path = CommonGetJsonString(req.control, "path");
  if (!path || path[0] != '/') return "";
  const std::string folder(path);
  for (size_t at = 0; (at = folder.find("..", at)) != std::string::npos; at += 2) {
    const bool starts = at == 0 || folder[at - 1] == '/';
    const bool ends = at + 2 == folder.size() || folder[at + 2] == '/';
    if (starts && ends) return "";
  }
  std::string file = folder + "/" + name;
  if (file.size() + 1 > kFileNameBuffer) return "";
  return file;
}

void RemoveMarker(const char* marker) { unlink(dravon::root_path(marker).c_str()); }

void CreateMarker(const char* marker) {
  dravon::UniqueFd fd(open(dravon::root_path(marker).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                           0644));
  if (!fd) DRAVON_LOG(6, TAG_API, "marker %s not created: %s\n", marker, strerror(errno));
}

// Whether a file can be written in the folder of board path `file` (a folder, writable).
bool FolderWritable(const std::string& file) {
  const std::string host = dravon::root_path(file);
  const std::string folder = host.substr(0, host.rfind('/'));
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK) == 0;
}

bool WriteWhole(const std::string& file, const std::string& data) {
  if (dravon::write_file_atomic(dravon::root_path(file), data)) return true;
  DRAVON_LOG(6, TAG_API, "fopen error !!! (filename: %s)\n", file.c_str());
  return false;
}

// The whole file (a regular file, not followed through a link), or nothing.
bool ReadWhole(const std::string& file, std::string* out) {
  dravon::UniqueFd fd(open(dravon::root_path(file).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    DRAVON_LOG(6, TAG_API, "fopen error !!! (filename: %s)\n", file.c_str());
    return false;
  }
  out->clear();
  char buf[4096];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// One block of the external NVM into `block`; false when the module did not answer.
bool ReadExtBlock(RFDongle* m, uint32_t offset, uint8_t block[kBlock]) {
  if (SendZWaveReadExtMemoryToBuffer(m, offset) != kOk) return false;
  std::lock_guard<std::mutex> g(ctl().nvm.gNvmLock);
  memcpy(block, ctl().nvm.Ext_NVM_Read, kBlock);
  return true;
}

// The whole external NVM, block by block; false at the first block without an answer.
bool DumpExtNvm(RFDongle* m, std::string* out) {
  uint8_t block[kBlock];
  for (uint32_t offset = 0; offset < kExtNvmSize; offset += kBlock) {
    if (!ReadExtBlock(m, offset, block)) {
      DRAVON_LOG(6, TAG_API, "NVM block %u not read: dump ended\n", static_cast<unsigned>(offset));
      return false;
    }
    out->append(reinterpret_cast<const char*>(block), kBlock);
  }
  return true;
}

bool BackupStatusOk() {
  const uint8_t r = ctl().nvm.nvm_ret;
  return r == kNvmInProgress || r == kNvmEnd;
}

}  // namespace

int cmdReadZwMemory(JsonRequest& req) {
  const int32_t offset = Arg(req, "offset", -1);
  const uint8_t ret = SendZWaveReadMemoryByteCmd(req.module, static_cast<uint16_t>(offset));
  DRAVON_LOG(3, TAG_API, " !!!!!!!!!!!!!!!   ret= %d,offset=%d\n", ret, offset);
  return ret;
}

int cmdWriteZwMemory(JsonRequest& req) {
  const int32_t offset = Arg(req, "offset", -1), val = Arg(req, "val", -1);
  const uint8_t ret = SendZWaveWriteMemoryByteCmd(req.module, static_cast<uint16_t>(offset), static_cast<uint8_t>(val));
  DRAVON_LOG(3, TAG_API, " !!!!!!!!!!!!!!!   ret= %d,offset=%d value=%d\n", ret, offset, val);
  return ret;
}

int cmdNvmExtReadLongByte(JsonRequest& req) {
  const int32_t offset = Arg(req, "offset", -1);
  const uint8_t ret = SendZWaveReadExtMemoryByteCmd(req.module, static_cast<uint32_t>(offset) & 0xFFFFFF);
  DRAVON_LOG(3, TAG_API, " !!!!!!!!!!!!!!!   ret= %d,offset=%d\n", ret, offset);
  return ret;
}

int cmdNvmGetId(JsonRequest& req) { return SendZWaveReadExtMemoryByteCmdID(req.module); }

int cmdNvmExtReadLongBuffer(JsonRequest& req) {
  uint8_t block[kBlock];
  if (!ReadExtBlock(req.module, static_cast<uint32_t>(Arg(req, "offset", -1)) & 0xFFFFFF, block))
    return EVENT_READ_EXTNVM_FAIL;
  json_t* datas = json_array();
  for (uint8_t b : block) json_array_append_new(datas, json_integer(b));
  json_object_set_new(req.replyControl, "datas", datas);
  return EVENT_READ_EXTNVM_SUCCESS;
}

int cmdNvmExtWriteLongBuffer(JsonRequest& req) {
  uint8_t* pData = svc().nvm.pData;
  const json_t* val = json_object_get(req.control, "val");
  const size_t n = json_is_array(val) ? std::min<size_t>(json_array_size(val), kBlock) : 0;
  for (size_t i = 0; i < n; ++i) pData[i] = static_cast<uint8_t>(CommonGetJsonArray(val, i, -1));
  const uint8_t ret =
      SendZWaveWriteExtMemoryFromBuffer(req.module, static_cast<uint32_t>(Arg(req, "offset", -1)) & 0xFFFFFF, pData);
  DRAVON_LOG(2, TAG_API, " !!!!!!!!!!!!!!!   ret= %d\n", ret);
  return ret == kOk ? EVENT_WRITE_EXTNVM_SUCCESS : EVENT_WRITE_EXTNVM_FAIL;
}

int cmdNvmExtWriteToFile(JsonRequest& req) {
  const char* file = nullptr;
  for (const char* candidate : kTextFiles)
    if (FolderWritable(candidate)) {
      file = candidate;
      break;
    }
  if (!file) {
    DRAVON_LOG(6, TAG_API, "open pFileBefore fail.\n");
    return EVENT_INTERNAL_ERROR;
  }
  std::string bytes;
  if (!DumpExtNvm(req.module, &bytes)) return EVENT_INTERNAL_ERROR;
  std::string text;
  text.reserve(bytes.size() * 4);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) text += ',';
    text += std::to_string(static_cast<uint8_t>(bytes[i]));
  }
  DRAVON_LOG(4, TAG_API, " !!!!!!!!!!!!!!!  Ext_NVM write to file finish\n");
  return WriteWhole(file, text) ? EVENT_OK : EVENT_INTERNAL_ERROR;
}

int cmdNvmToFile(JsonRequest& req) {
  RemoveMarker(kExtNvmMarker);
  const std::string file = FileFromPath(req, "ZWAVE_NVM.bin");
  if (file.empty()) return EVENT_INTERNAL_ERROR;
  if (!FolderWritable(file)) {
    DRAVON_LOG(6, TAG_API, "fopen error !!! (filename: %s)\n", file.c_str());
    return EVENT_INTERNAL_ERROR;
  }
  DRAVON_LOG(4, TAG_API, "fopen ok !!! (%s, filename: %s)\n", "nvmtofile", file.c_str());
  std::string bytes;
  if (!DumpExtNvm(req.module, &bytes) || !WriteWhole(file, bytes)) return EVENT_INTERNAL_ERROR;
  CreateMarker(kExtNvmMarker);
  return EVENT_OK;
}

int cmdNvmFromFile(JsonRequest& req) {
  RemoveMarker(kExtNvmMarker);
  const std::string file = FileFromPath(req, "ZWAVE_NVM.bin");
  std::string bytes;
  if (file.empty() || !ReadWhole(file, &bytes)) return EVENT_INTERNAL_ERROR;
  RFDongle* m = req.module;
  SendZWaveRFReceiveModeCmd(m, 0);
  SendZWaveSetDefault(m);
  bool failed = false;
  uint32_t offset = 0;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    const size_t n = std::min<size_t>(kBlock, bytes.size() - at);
    uint8_t* pData = svc().nvm.pData;
    memcpy(pData, bytes.data() + at, n);
    bool written = false;
    for (int attempt = 0; attempt < 2 && !written; ++attempt) {
      written = SendZWaveWriteExtMemoryFromBuffer(m, offset, pData) == kOk;
      if (!written) {
        Sleep(milliseconds(10));
        printf("cmdOffset: %d, fail\n", static_cast<int>(offset));
      }
    }
    failed |= !written;
    offset += static_cast<uint32_t>(n);
    Sleep(milliseconds(3));
  }
  DRAVON_LOG(4, TAG_API, "%s !!! (filename: %s, cmdOffset: %d)\n", "nvmfromfile", file.c_str(),
             static_cast<int>(offset));
  SendZWaveRFReceiveModeCmd(m, 1);
  SendZWaveSoftRestCmd(m);
  Sleep(milliseconds(1500));
  if (failed) return EVENT_INTERNAL_ERROR;
  CreateMarker(kExtNvmMarker);
  return EVENT_OK;
}

int cmdNvmBackup(JsonRequest& req) {
  RemoveMarker(kBackupMarker);
  const std::string file = FileFromPath(req, "ZNVM.bin");
  if (file.empty()) return EVENT_INTERNAL_ERROR;
  if (!FolderWritable(file)) {
    DRAVON_LOG(6, TAG_API, "fopen error !!! (filename: %s)\n", file.c_str());
    return EVENT_INTERNAL_ERROR;
  }
  RFDongle* m = req.module;
  auto& nvm = ctl().nvm;
  // An open without an answer or with an error status is a failed backup, not an empty one.
  bool ok = SendZWaveNVMBackupOpen(m) == kOk && BackupStatusOk();
  std::string bytes;
  if (ok && nvm.nvm_size != 0) {
    printf("(nvm_size: %d bytes)\n", static_cast<int>(nvm.nvm_size));
    uint32_t offset = 0;
    while (nvm.nvm_size != 0 && nvm.nvm_ret == kNvmInProgress) {
      const uint8_t want = static_cast<uint8_t>(std::min<uint32_t>(nvm.nvm_size, kBlock));
      if (SendZWaveNVMBackupRead(m, static_cast<uint16_t>(offset), want) != kOk || !BackupStatusOk()) {
        DRAVON_LOG(6, TAG_API, "NVM backup block %u failed (ret 0x%02x): backup ended\n",
                   static_cast<unsigned>(offset), nvm.nvm_ret.load());
        ok = false;
        break;
      }
      // Never more than asked for, nor than the buffer holds.
      const uint32_t len = std::min<uint32_t>(nvm.nvm_len, want);
      if (len == 0) break;
      {
        std::lock_guard<std::mutex> g(nvm.gNvmLock);
        bytes.append(reinterpret_cast<const char*>(nvm.Ext_NVM_Read), len);
      }
      offset += len;
      nvm.nvm_size = nvm.nvm_size - std::min<uint32_t>(len, nvm.nvm_size);
    }
  }
  SendZWaveNVMBackupClose(m);
  if (!ok || !WriteWhole(file, bytes)) return EVENT_INTERNAL_ERROR;
  CreateMarker(kBackupMarker);
  return EVENT_OK;
}

int cmdNvmRestore(JsonRequest& req) {
  RemoveMarker(kBackupMarker);
  const std::string file = FileFromPath(req, "ZNVM.bin");
  if (file.empty()) return EVENT_INTERNAL_ERROR;
  printf("filename: %s\n", file.c_str());
  std::string bytes;
  if (!ReadWhole(file, &bytes)) return EVENT_INTERNAL_ERROR;
  RFDongle* m = req.module;
  auto& nvm = ctl().nvm;
  SendZWaveSetDefault(m);
  SendZWaveNVMBackupOpen(m);
  bool failed = false;
  uint32_t offset = 0;
  while (offset < bytes.size() && offset <= 0xFFFF) {
    const size_t n = std::min<size_t>(kBlock, bytes.size() - offset);
    uint8_t* pData = svc().nvm.pData;
    memcpy(pData, bytes.data() + offset, n);
    bool written = false;
    for (int attempt = 0; attempt < 2 && !written; ++attempt) {
      written = SendZWaveNVMBackupWrite(m, static_cast<uint16_t>(offset), pData, static_cast<uint8_t>(n)) == kOk &&
                BackupStatusOk();
      if (!written) {
        Sleep(milliseconds(10));
        printf("cmdOffset: %d, fail\n", static_cast<int>(offset));
      }
    }
    Sleep(milliseconds(3));
    if (!written) {
      // Twice refused: the block is skipped, the rest still written, the restore reported failed.
      failed = true;
      offset += static_cast<uint32_t>(n);
      continue;
    }
    const uint32_t len = std::min<uint32_t>(nvm.nvm_len, static_cast<uint32_t>(n));
    if (len == 0) break;
    offset += len;
  }
  SendZWaveNVMBackupClose(m);
  SendZWaveSoftRestCmd(m);
  Sleep(milliseconds(1500));
  if (failed) return EVENT_INTERNAL_ERROR;
  CreateMarker(kBackupMarker);
  return EVENT_OK;
}

int cmdZwFwUpdate(JsonRequest& req) {
  const uint16_t checksum = static_cast<uint16_t>(Arg(req, "checksum", -1));
  Checksum1 = static_cast<uint8_t>(checksum >> 8);
  Checksum2 = static_cast<uint8_t>(checksum);
  SendZWaveMDGet(0, req.gid);
  DRAVON_LOG(4, TAG_API, "ZW firmware update MID1= %d,MID2=%d\n", MID1.load(), MID2.load());
  return EVENT_OK;
}

int cmdSdf(JsonRequest& req) {
  const int32_t o = Arg(req, "val", -1);
  const uint32_t max = static_cast<uint32_t>(Arg(req, "maxaddr", 0));
  int32_t data[10];
  static const char* const kKeys[10] = {"data1", "data2", "data3", "data4", "data5",
                                        "data6", "data7", "data8", "data9", "data10"};
  for (int i = 0; i < 10; ++i) data[i] = Arg(req, kKeys[i], 0);
  // Forty bytes inside the image buffer and a size the transfer can send; nothing changes otherwise.
  if (o < 0 || static_cast<uint32_t>(o) + 40 > kFirmwareImageBufferSize || max > kFirmwareImageBufferSize - 1) {
    DRAVON_LOG(6, TAG_API, "image upload refused (val=%d, maxaddr=%u)\n", o, max);
    return EVENT_INTERNAL_ERROR;
  }
  uint8_t head[8];
  {
    std::lock_guard<std::mutex> g(gFirmwareImageLock);
    uint8_t* at = update_data2 + o;
    for (int i = 0; i < 10; ++i) {
      const uint32_t w = static_cast<uint32_t>(data[i]);
      at[4 * i] = static_cast<uint8_t>(w >> 24);
      at[4 * i + 1] = static_cast<uint8_t>(w >> 16);
      at[4 * i + 2] = static_cast<uint8_t>(w >> 8);
      at[4 * i + 3] = static_cast<uint8_t>(w);
    }
    maxaddr = max;
    memcpy(head, at, sizeof head);
  }
  svc().nvm.update_data1 = data[0];
  DRAVON_LOG(4, TAG_API,
             "maxaddr=%d , val=%d, data=%d  update_data[1]=%d update_data[2]=%d update_data[3]=%d update_data[4]=%d "
             "update_data[5]=%d update_data[6]=%d update_data[7]=%d update_data[8]=%d\n",
             static_cast<int>(max), o, head[0], head[0], head[1], head[2], head[3], head[4], head[5], head[6], head[7]);
  json_object_set_new(req.replyControl, "datas", json_integer(data[0]));
  return EVENT_OK;
}
