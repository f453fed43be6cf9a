/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * Port setup under DOS: the BIOS keeps the addresses of up to four printer
 * ports in its data area at 0040:0008; a word of 0 is an empty place.
 */
#include <stdio.h>
#include <bios.h>
#include "port/port.h"

#define BIOS_DATA_SEGMENT 0x40
#define BIOS_PRINTER_PORTS 8
#define BIOS_PRINTER_COUNT 4
#define BIOS_MEMORY_KB 0x13

static unsigned int bios_word(unsigned int offset)
{
    __set_es(BIOS_DATA_SEGMENT);
    return (unsigned int)__deek_es(offset);
}

/*
 * The places that may hold a port. A PS/2 or later BIOS keeps the segment
 * of its extended data area in the fourth place, and puts that area at the
 * top of the base memory it reports in KiB at 0040:0013: a fourth word
 * equal to that segment is no port.
 */
static int bios_printer_places(void)
{
    unsigned int last = bios_word((unsigned int)(BIOS_PRINTER_PORTS + 2 * (BIOS_PRINTER_COUNT - 1)));

    if ((last & 63) == 0 && (last >> 6) == bios_word((unsigned int)BIOS_MEMORY_KB))
        return BIOS_PRINTER_COUNT - 1;
    return BIOS_PRINTER_COUNT;
}

/* Any port may be used; one the BIOS does not list gets a warning. */
int port_setup(rf_port requested, rf_port *base)
{
    rf_port p;
    int i, places;

    places = bios_printer_places();
    for (i = 0; i < places; i++) {
        p = (rf_port)bios_word((unsigned int)(BIOS_PRINTER_PORTS + 2 * i));
        if (p != 0 && (requested == 0 || p == requested)) {
            *base = p;
            return 0;
        }
    }
    if (requested != 0)
        printf("WARNING: Bios does not know about a parallel port at %s!\n",
               port_hex(requested));
    *base = requested;
    return 0;
}
