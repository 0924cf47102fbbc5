// Log lines of the automation engine, tagged "app" like the rest of the daemon.
#pragma once

#include "dravonlog.h"

#define APP_LOG(level, ...) dravon_log_write((level), __func__, __LINE__, "app", __VA_ARGS__)
