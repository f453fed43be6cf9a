/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * The parallel port as the program uses it: its registers and its setup.
 * Each platform folder below this one provides both; the tests provide
 * them themselves and put a model of the unit behind the registers.
 */
#ifndef PORT_H
#define PORT_H

#include "port/rftypes.h"

/* One byte-wide port output instruction. */
void port_out(rf_port addr, unsigned char value);

/* One byte-wide port input instruction. */
unsigned char port_in(rf_port addr);

/*
 * Turns the requested port (0 when none was given) into a usable port base
 * in *base, 0 when there is none. Returns 0, or 1 when the requested port
 * may not be used. The port setup prints its own messages, and only those:
 * on Linux why a port may not be used, under DOS the warning for a port
 * the BIOS does not list. The upload command prints every other message
 * and ends the run.
 */
int port_setup(rf_port requested, rf_port *base);

/* The port as "%04X" shows it: upper-case digits, at least four. */
const char *port_hex(rf_port port);

#endif
