/*
 * What the program needs of its platform: the port's registers, the port
 * setup, and the size of an open file. Each platform folder below this one
 * provides all of it; the tests provide the register functions and the
 * setup themselves and put a model of the unit behind them.
 */
#ifndef PORT_H
#define PORT_H

#include <stdio.h>
#include "rftypes.h"

/* One byte-wide port output instruction. */
void port_out(rf_port addr, unsigned char value);

/* One byte-wide port input instruction. */
unsigned char port_in(rf_port addr);

/*
 * Turns the requested port (0 when none was given) into a usable port base,
 * or 0 when there is none. Prints its own messages and ends the process when
 * the port cannot be used.
 */
rf_port port_setup(rf_port requested);

/* The name the program was started under, as its messages show it. */
const char *port_program_name(const char *argv0);

/* Opens the image file `path`, exactly as named, for binary reading. */
FILE *port_open_image(const char *path);

/* Size in bytes of an open file, or -1 when it cannot be told. */
rf_long port_file_size(FILE *f);

#endif
