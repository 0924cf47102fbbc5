// The camera record a camera device owns: its ONVIF addresses, credentials and media profile. Stored
// whole in the device database (db/), field by field at its stored offsets.
#pragma once

#include <cstdint>

struct OnvifConnection {
  char identifier[40] = {};  // never filled by the daemon
  char url[128] = {};        // device-service address as the command gave it
  uint32_t port = 0;
  char user[16] = {};
  char pass[48] = {};
  uint32_t serviceState = 0;  // 2 once the camera answered the include requests
  uint32_t serviceFlag = 0;   // 1 once the camera answered the include requests
  char deviceUri[160] = {};
  char mediaUri[128] = {};
  char profileToken[1312] = {};  // the first profile's token at the start, the rest zero
};

// Bytes of the stored record.
constexpr int kOnvifConnectionSize = 1844;
