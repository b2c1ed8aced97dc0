// The requests of the POSIX layer whose answers differ between a real
// serial driver and a pseudo-terminal, gathered in one table: the layer
// makes them only through Device(), and tests put in stand-ins for what a
// USB adapter's driver would answer. Each entry returns 0 or -1 with errno,
// as the system call does.
#pragma once

#include <linux/serial.h>
#include <termios.h>

namespace oxak7::posix {

struct DeviceCalls {
    int (*getSerialInfo)(int fd, serial_struct* info);        // TIOCGSERIAL
    int (*setSerialInfo)(int fd, const serial_struct* info);  // TIOCSSERIAL
    int (*getAttributes)(int fd, termios* tio);               // tcgetattr
    int (*setAttributes)(int fd, const termios* tio);         // tcsetattr, at once
    int (*outputQueue)(int fd, int* bytes);                   // TIOCOUTQ: bytes not yet sent
    int (*drain)(int fd);                                     // tcdrain
    int (*discardOutput)(int fd);                             // tcflush of the output
    int (*setExclusive)(int fd, bool exclusive);              // TIOCEXCL, TIOCNXCL
    bool (*isPseudoTerminal)(int fd);
};

// The table in use; it starts as SystemDeviceCalls().
DeviceCalls& Device();
const DeviceCalls& SystemDeviceCalls();

}  // namespace oxak7::posix
