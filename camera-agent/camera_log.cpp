// The camera agent's line logger.
#include "camera_log.h"

#include <cstdarg>
#include <cstdio>

#include "shell_tools.h"

CameraLogUtil* CameraLogUtil::_singleton = nullptr;

CameraLogUtil* CameraLogUtil::getInstance() {
  static CameraLogUtil instance;
  if (!_singleton) {
    // Set first: creating the folder may log (a refused command) and so come back here.
    _singleton = &instance;
    createFolderRecursive(getCameraFolder());
  }
  return _singleton;
}

void CameraLogUtil::toLog(const char* format, ...) {
  char text[kMaxMessage + 1];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::printf("%s\n", text);
  std::fflush(stdout);
}
