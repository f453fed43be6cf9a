/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * What the upload command needs of its operating system besides the port:
 * its own name, the image file, and giving up root. Each platform folder
 * below this one provides all of it.
 */
#ifndef HOST_H
#define HOST_H

#include <stdio.h>
#include "port/rftypes.h"

/* The name the program was started under, as its messages show it. */
const char *host_program_name(const char *argv0);

/*
 * Gives up every right beyond the invoking user's, for good: once the port
 * is set up, nothing else needs them. Returns 0, or 1 when that could not
 * be made sure of. Does nothing where there are no such rights (DOS).
 */
int host_drop_rights(void);

/* Opens the image file `path`, exactly as named, for binary reading. */
FILE *host_open_image(const char *path);

#define HOST_SIZE_UNKNOWN 1   /* the size cannot be told */
#define HOST_SIZE_TOO_LARGE 2 /* the size does not fit in 31 bits */

/*
 * Stores the size of an open file in *size. Returns 0, or one of the
 * above. The file's position is then undefined.
 */
int host_file_size(FILE *f, rf_long *size);

/* Puts an open file back at its start: 0, or 1 when it cannot be. */
int host_rewind(FILE *f);

#endif
