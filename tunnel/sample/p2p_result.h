// The kit's result record: a result code and a text, handed from an instance's loop thread to the
// thread that started it, and returned by the kit's API.
#pragma once

#include <cstdint>

namespace velmor {

struct P2PResultValue {
  int32_t code = 0;
  char text[256] = {};
};

}  // namespace velmor
