/*
 * The Doctor V64's side of the parallel port: the handshake that opens
 * communication, the byte transfer under the strobe and acknowledge toggle,
 * and the transfer header. Every operation returns 0 on success and 1 when
 * the unit did not answer in time; none of them prints.
 */
#ifndef LINK_H
#define LINK_H

#include "../port/rftypes.h"

#define LINK_NAME_SIZE 11

/* Opens communication with the unit at port base `base`. */
int link_handshake(rf_port base);

/*
 * Sends `count` bytes of `buf`, byte i taken from position i ^ swap (swap is
 * 0 or 1), so with swap 1 and an odd count buf must hold count + 1 bytes.
 */
int link_send(rf_port base, rf_count count, const unsigned char *buf,
              rf_count swap);

/* Fills `field` with the 8.3 name of `path`, padded with spaces. */
void link_name83(const char *path, char *field);

/* Sends the command, the transfer length and the 8.3 name of `path`. */
int link_header(rf_port base, const char *path, rf_long length);

#endif
