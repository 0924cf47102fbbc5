// The updater on the system bus: it owns "com.dravon-tech.www.update" and answers
// "getupdatestatus" from its listener thread, signals "alive" and the partner's "disconnect", and
// sets the LEDs through the controller daemon. Without a bus every call is logged and skipped.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dravon/dbus.h"

namespace dravon::update {

class UpdateBus {
 public:
  UpdateBus();
  ~UpdateBus();  // dbus_close
  UpdateBus(const UpdateBus&) = delete;
  UpdateBus& operator=(const UpdateBus&) = delete;

  // Opens the sending connection and starts the listener; -1 when there is no sending connection.
  int dbus_init();
  // Stops the listener and closes both connections.
  void dbus_close();

  // "alive" on "com.DravonTech.signal.update": 1 when the updater starts, 0 when it ends without a
  // restart.
  void signal_update_alive(int32_t value);
  // "disconnect" on "com.DravonTech.Kelvanu.connection", before a dual-image write.
  void signal_Kelvanu_disconnect(int32_t value);
  // The controller daemon's LED "command" (1000 ms); its INT32 reply, or -1.
  int32_t dbus_control_LED(const std::string& led, uint32_t value);

 private:
  bool emit(const char* path, const char* iface, const char* member, int32_t value);

  dbus::Service service_;
  std::unique_ptr<dbus::Connection> own_sender_;  // when the listener could not start
  dbus::Connection* dbus_conn_send = nullptr;
};

}  // namespace dravon::update
