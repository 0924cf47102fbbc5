// Stand-ins for calls into parts of the daemon that are not built yet (see outside.h). Each does the
// least that keeps the daemon running: nothing, or success, and a log line where that matters.
#include "outside.h"

#include "base/util.h"
#include "dravonlog.h"
#include "link/frame.h"
#include "link/send_engine.h"
#include "model/records.h"
