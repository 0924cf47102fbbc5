// gcmnotify's log lines: tag "GCM", the calling function's name and line.
#pragma once

#include "dravonlog.h"

#define GCM_LOG(level, ...) DRAVON_LOG((level), "GCM", __VA_ARGS__)
