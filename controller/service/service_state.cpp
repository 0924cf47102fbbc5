// The one ServiceState and its reset.
#include "service_state.h"

#include <new>

ServiceState gServiceState;

void ResetServiceState() {
  // Built anew in place, so a field added to any group is reset without another line here.
  gServiceState.~ServiceState();
  new (&gServiceState) ServiceState();
}
