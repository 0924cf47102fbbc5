// Powerlevel command class: other nodes asking the gateway to test its radio links.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

enum PowerlevelCommand : uint8_t {
  POWERLEVEL_SET = 0x01,
  POWERLEVEL_GET = 0x02,
  POWERLEVEL_REPORT = 0x03,
  POWERLEVEL_TEST_NODE_SET = 0x04,
  POWERLEVEL_TEST_NODE_GET = 0x05,
};
