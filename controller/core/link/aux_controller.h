// State reported by the auxiliary controller (LEDs, buttons, battery, sound, clock, version) and the
// handling of its reply frames. Written by the serial thread, read by the commands that query it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <mutex>


// Acts on one valid auxiliary-controller frame of `n` bytes.
void HandleDravonSerialData(const uint8_t* f, size_t n);
