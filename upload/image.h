/* The image's byte order, its size and the transfer length. */
#ifndef IMAGE_H
#define IMAGE_H

#include <stdio.h>
#include "../port/rftypes.h"

#define FORMAT_DETECT (-1)
#define FORMAT_ORIGINAL 0
#define FORMAT_V64 1

#define MBIT_SHIFT 17 /* bytes in one Mbit: 1 << 17 */

#define LENGTH_FILE (-1L)     /* no -l: the file's size */
#define LENGTH_ROUND_UP (-2L) /* -l alone: the size rounded up to 64 Mbit */

/*
 * Reads the image's first bytes into buf, decides its format (or takes
 * `format` when it is not FORMAT_DETECT), tells its size, works out the
 * transfer length from `setting` and prints the format and size lines.
 * Leaves f at its start and returns the swap key. Ends the process when the
 * format is not recognised or the size cannot be told.
 */
rf_count image_probe(FILE *f, unsigned char *buf, int format,
                     rf_long setting, const char *prog, const char *path,
                     rf_long *size, rf_long *length);

/*
 * The whole Mbit of `length` and its hundredths, as the size line shows
 * them: length >> 17 and ((length * 100) >> 17) % 100, shifts keeping the
 * sign and the remainder truncated, without overflow.
 */
void image_mbit(rf_long length, rf_long *whole, rf_long *hundredths);

#endif
