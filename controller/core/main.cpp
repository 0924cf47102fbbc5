// dravon-sdk: the controller daemon that owns the Z-Wave module and the auxiliary controller.
// Usage: dravon-sdk [-u <serial device>] [-s <data directory>]
#include "lifecycle.h"

int main(int argc, char** argv) { return DravonSdkMain(argc, argv); }
