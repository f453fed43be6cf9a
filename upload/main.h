/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * The upload command as a whole: reads the command line, takes the port,
 * uploads the image, prints every message and returns the exit status.
 * The programs' own main only calls it (upload/entry.c); the tests call it
 * in process, with the unit model in place of the port.
 */
#ifndef MAIN_H
#define MAIN_H

int romferry_main(int argc, char **argv);

#endif
