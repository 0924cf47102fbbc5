// Central Scene command class: the scenes of buttons, remotes and keypads.
#pragma once

#include <cstdint>

#include "cc/command_classes.h"

enum CentralSceneCommand : uint8_t {
  CENTRAL_SCENE_NOTIFICATION = 0x03,
  CENTRAL_SCENE_CONFIGURATION_SET = 0x04,
  CENTRAL_SCENE_CONFIGURATION_GET = 0x05,
};

uint8_t SendZWavecentralSceneConfigurationsetV3(int sendNow, uint16_t gid, uint8_t settings);
uint8_t SendZWavecentralSceneConfigurationgetV3(int sendNow, uint16_t gid);
