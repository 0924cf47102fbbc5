// The one ControllerState and its reset.
#include "controller.h"

#include <new>

#include "hooks.h"
#include "jobs/jobs.h"
#include "model/events.h"
#include "model/records.h"

ControllerState gControllerState;

void ResetControllerState(const std::string& uartDevPath) {
  // Built anew in place, so a field added to any group is reset without another line here.
  gControllerState.~ControllerState();
  new (&gControllerState) ControllerState();
  InitAllRFDongle(uartDevPath);
  InitEventList();
  CreateQueryWattTable();
  controllerHooks().ResetServiceState();
}
