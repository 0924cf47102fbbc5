// The one ControllerState and its reset.
#include "controller.h"

#include <new>

#include "hooks.h"
#include "jobs/jobs.h"
#include "model/events.h"
#include "model/records.h"

ControllerState gControllerState;

void StartupGate::Open() {
  {
    std::lock_guard<std::mutex> g(lock_);
    open_ = true;
  }
  opened_.notify_all();
}

void StartupGate::Wait() {
  std::unique_lock<std::mutex> g(lock_);
  opened_.wait(g, [this] { return open_; });
}

void ResetControllerState(const std::string& uartDevPath) {
  // Built anew in place, so a field added to any group is reset without another line here.
  gControllerState.~ControllerState();
  new (&gControllerState) ControllerState();
  InitAllRFDongle(uartDevPath);
  InitEventList();
  CreateQueryWattTable();
  controllerHooks().ResetServiceState();
  gControllerState.run.started.Open();
}
