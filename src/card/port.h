// A card reader's serial port: the terminal devices a run names, known
// before the run confines itself (once confined, the run cannot ask a
// device whether it is a terminal), then the one port open at a time,
// raw 8N1, claimed for the run, its modes put back however the run ends.
// Every read and write is bounded in time.
#ifndef SORVIK_PORT_H
#define SORVIK_PORT_H

#include <stddef.h>

// Not a descriptor: more ports than a run keeps.
constexpr int too_many_ports = -2;

// Looks at a path before confinement; a terminal device is noted as a
// reader's port. Returns a descriptor on the device, for the rule that
// lets the run use it, -1 for any other path, or too_many_ports.
int note_port(const char *path);
// Whether the path was noted as a port.
bool is_port(const char *path);

// Opens and claims the port at path; a failure ends with "sorvik: PORT:
// REASON", nothing sent: the run's own terminal, a port another program
// holds, or the system's reason.
void open_port(const char *path);
// Puts back the port's modes and closes it; nothing when none is open.
void close_port();

// The line's speed, with RTS/CTS flow control or without.
void set_port_speed(unsigned baud, bool flow_control);
unsigned port_speed();
// DTR raised where the port has modem lines.
void raise_dtr();

// Writes every byte within the time; false on a timeout or an error.
bool port_send(const unsigned char *bytes, size_t length, double seconds);
// Reads up to length bytes, until they are in or the time is up; returns
// how many came.
size_t port_receive(unsigned char *into, size_t length, double seconds);
// Reads and drops what comes until the line has been quiet a while.
void port_drain();
// The time that count bytes take on the line at its speed.
double wire_seconds(size_t count);

// Seconds on a clock that only goes forward.
double monotonic_seconds();
void pause_seconds(double seconds);

#endif
