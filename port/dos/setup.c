/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * Port setup under DOS: the BIOS keeps the addresses of up to four printer
 * ports in its data area at 0040:0008; a word of 0 is an empty place.
 */
#include <stdio.h>
#include <bios.h>
#include "../port.h"

#define BIOS_DATA_SEGMENT 0x40
#define BIOS_PRINTER_PORTS 8
#define BIOS_PRINTER_COUNT 4

static rf_port bios_printer_port(int i)
{
    __set_es(BIOS_DATA_SEGMENT);
    return (rf_port)__deek_es(BIOS_PRINTER_PORTS + 2 * i);
}

/* Any port may be used; one the BIOS does not list gets a warning. */
int port_setup(rf_port requested, rf_port *base)
{
    rf_port p;
    int i;

    for (i = 0; i < BIOS_PRINTER_COUNT; i++) {
        p = bios_printer_port(i);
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
