// The service's side of the core's hooks: the D-Bus service, its signals, NVRAM reads and
// allocation tracking, installed by the daemon at start-up (and by the service's tests).
#pragma once

// Installs the service's hooks for the life of the process.
void InstallSdkServiceHooks();
