// Fuzz target of the device database parser: the input is a record stream as it comes out of the
// image; it is parsed into fresh module records, and the model it left is written out again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "controller.h"
#include "db/data_manager.h"
#include "model/records.h"

namespace {
struct Ground {
  Ground() {
    setenv("DRAVON_ROOT", "/nonexistent-dravon-fuzz", 1);  // log records go nowhere
    ResetControllerState("/dev/ttyACM0");
  }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Ground ground;
  InitAllRFDongle("/dev/ttyACM0");
  DataManagerParseStream(data, size);
  // Module 1 counts as open while the model is written back.
  RFDongle* m = GetDongleByIDX(0);
  m->fd = 1 << 20;
  const std::vector<uint8_t> again = DataManagerBuildStream();
  m->fd = -1;
  DataManagerParseStream(again.data(), again.size());
  return 0;
}
