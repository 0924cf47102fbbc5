// dravon-sdk: the controller daemon that owns the Z-Wave module and the auxiliary controller.
// Usage: dravon-sdk [-u <serial device>] [-s <data directory>]
#include "lifecycle.h"
#include "sdk_hooks.h"

int main(int argc, char** argv) {
  InstallSdkServiceHooks();
  return DravonSdkMain(argc, argv);
}
