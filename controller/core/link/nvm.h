// The module's memory and NVM answers (serial thread): the bytes read are logged or kept in the NVM
// exchange (ctl().nvm) for the caller of the request (link/requests.h).
#pragma once

#include <cstdint>

// The steps of FUNC_ID_NVM_BACKUP_RESTORE (its first parameter, kept in ctl().nvm.nvm_backup).
enum NvmBackupOperation : uint8_t {
  NVM_BACKUP_OPEN = 0,
  NVM_BACKUP_READ = 1,
  NVM_BACKUP_WRITE = 2,
  NVM_BACKUP_CLOSE = 3
};

struct RFDongle;
struct UartPacket;

void HandleGetMemoryByte(RFDongle* module, UartPacket* packet);
void HandleGetMemoryBuffer(RFDongle* module, UartPacket* packet);
void HandleNvmBackupRestore(RFDongle* module, UartPacket* packet);
