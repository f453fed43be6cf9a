/* The command line: [-o|-s] [-pPort] [-lLength] <File> */
#ifndef OPTIONS_H
#define OPTIONS_H

#include "../port/rftypes.h"

struct settings {
    int format;     /* FORMAT_DETECT, FORMAT_ORIGINAL or FORMAT_V64 */
    rf_port port;   /* 0: none requested */
    rf_long length; /* LENGTH_FILE, LENGTH_ROUND_UP or a byte count */
    const char *path;
};

/*
 * Reads the arguments after the program name into s. Returns 0 at the
 * first malformed argument, at a second file name, or when no file was
 * named; 1 otherwise.
 */
int options_read(int argc, char **argv, struct settings *s);

#endif
