// The module's memory and NVM answers: a byte read is logged, a buffer read kept for its caller, and
// each step of the NVM backup and restore exchange stored with its status, sizes and data. Serial
// thread; the lengths that come from the module are cut to the buffer and to the frame.
#include "link/nvm.h"

#include <cstdio>
#include <cstring>

#include "controller.h"
#include "dravonlog.h"
#include "link/frame.h"
#include "model/records.h"

namespace {
uint8_t At(const UartPacket* p, size_t i) { return i < p->frame.size() ? p->frame[i] : 0; }
}  // namespace

void HandleGetMemoryByte(RFDongle*, UartPacket* p) {
  DRAVON_LOG(2, TAG_CORE,
             "******* read  pData[0]%d ,pData[1] %d ,pData[2] %d pData[3]%d ,pData[4] %d ,pData[5] %d ,pData[6] %d "
             ",pData[7] %d\n",
             At(p, 4), At(p, 5), At(p, 6), At(p, 7), At(p, 8), At(p, 9), At(p, 10), At(p, 11));
}

void HandleGetMemoryBuffer(RFDongle*, UartPacket* p) {
  const size_t avail = p->frame.size() - 5;
  std::lock_guard<std::mutex> g(ctl().nvm.gNvmLock);
  memset(ctl().nvm.Ext_NVM_Read, 0, sizeof ctl().nvm.Ext_NVM_Read);
  memcpy(ctl().nvm.Ext_NVM_Read, p->frame.data() + 4, avail < 128 ? avail : 128);
  DRAVON_LOG(2, TAG_CORE, "NVM buffer [0]%d [1]%d [2]%d [127]%d\n", ctl().nvm.Ext_NVM_Read[0],
             ctl().nvm.Ext_NVM_Read[1], ctl().nvm.Ext_NVM_Read[2], ctl().nvm.Ext_NVM_Read[127]);
}

void HandleNvmBackupRestore(RFDongle*, UartPacket* p) {
  ctl().nvm.nvm_ret = At(p, 4);
  const uint32_t offset = (uint32_t{At(p, 6)} << 8) | At(p, 7);
  switch (ctl().nvm.nvm_backup.load()) {
    case NVM_BACKUP_OPEN:
      ctl().nvm.nvm_size = offset + 1;
      printf("Open (nvm_ret: 0x%02x, nvm_size: %d bytes)\n", ctl().nvm.nvm_ret.load(),
             static_cast<int>(ctl().nvm.nvm_size));
      break;
    case NVM_BACKUP_READ: {
      // The length comes from the module: at most the buffer and what the frame holds.
      const size_t avail = p->frame.size() > 9 ? p->frame.size() - 9 : 0;
      size_t len = At(p, 5);
      if (len > 128) len = 128;
      if (len > avail) len = avail;
      ctl().nvm.nvm_len = static_cast<uint32_t>(len);
      ctl().nvm.nvm_offset = offset;
      std::lock_guard<std::mutex> g(ctl().nvm.gNvmLock);
      if (len) memcpy(ctl().nvm.Ext_NVM_Read, p->frame.data() + 8, len);
      break;
    }
    case NVM_BACKUP_WRITE:
      ctl().nvm.nvm_len = At(p, 5);
      ctl().nvm.nvm_offset = offset;
      break;
    case NVM_BACKUP_CLOSE:
      printf("Close (nvm_ret: 0x%02x)\n", ctl().nvm.nvm_ret.load());
      break;
    default:
      break;
  }
}
