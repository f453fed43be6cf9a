/* Streaming the image to the unit, with progress. */
#ifndef STREAM_H
#define STREAM_H

#include <stdio.h>
#include "../port/rftypes.h"

/*
 * Sends `length` bytes: the file's first, then zero bytes, in chunks of up
 * to RF_CHUNK bytes read into buf (RF_CHUNK bytes, all zero on entry).
 * Prints the progress line after every chunk and the closing lines, closes
 * f and returns 0. Ends the process when the unit stops answering or the
 * file delivers fewer bytes than its size.
 */
int stream_image(FILE *f, rf_port base, rf_count swap, rf_long size,
                 rf_long length, unsigned char *buf, const char *prog,
                 const char *path);

#endif
