/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The command line: [-o|-s] [-pPort] [-lLength] <File> */
#ifndef OPTIONS_H
#define OPTIONS_H

#include "../port/rftypes.h"

/* The image's byte order, as -o and -s name it. */
#define FORMAT_DETECT (-1) /* neither: told by the image's first bytes */
#define FORMAT_ORIGINAL 0  /* -o */
#define FORMAT_V64 1       /* -s: every pair of bytes exchanged */

/* How -l sets the transfer length. */
#define LENGTH_FILE 0     /* no -l: the file's size */
#define LENGTH_ROUND_UP 1 /* -l alone: the size rounded up to 64 Mbit */
#define LENGTH_BYTES 2    /* -lN: N bytes */
#define LENGTH_MBIT 3     /* -lNM: N Mbit */

#define MBIT_SHIFT 17 /* bytes in one Mbit: 1 << 17 */

struct settings {
    int format;      /* FORMAT_DETECT, FORMAT_ORIGINAL or FORMAT_V64 */
    rf_port port;    /* 0: none requested */
    int length_mode; /* one of LENGTH_* */
    rf_long length;  /* -l's number, in bytes or in Mbit by length_mode */
    const char *path;
};

/*
 * Reads the arguments after the program name into s. Returns 0 at the
 * first malformed argument, at a second file name, or when no file was
 * named; 1 otherwise.
 */
int options_read(int argc, char **argv, struct settings *s);

#endif
