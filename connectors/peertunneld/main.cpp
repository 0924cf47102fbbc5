// peertunneld UID USER PASSWORD DEVICE_NAME: the tunnel server on the vendor P2P library. The watchdog
// and the web module start it; it runs until an unrecoverable start error (exit status 255). The
// four arguments are positional values, a leading "-" included: the program takes no options.
#include "peertunneld.h"

int main(int argc, char** argv) { return peertunnel::run(argc, argv, dravon::Clock::get()); }
