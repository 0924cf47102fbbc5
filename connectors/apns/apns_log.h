// apnsnotify's log lines: tag "ApnsNotify", the calling function's name and line.
#pragma once

#include "dravonlog.h"

#define APNS_LOG(level, ...) DRAVON_LOG((level), "ApnsNotify", __VA_ARGS__)
