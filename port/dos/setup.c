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

rf_port port_setup(rf_port requested)
{
    static const char digits[] = "0123456789ABCDEF";
    char hex[5];
    rf_port p;
    int i;

    for (i = 0; i < BIOS_PRINTER_COUNT; i++) {
        p = bios_printer_port(i);
        if (p != 0 && (requested == 0 || p == requested))
            return p;
    }
    if (requested == 0)
        return 0;
    for (i = 3; i >= 0; i--)
        hex[3 - i] = digits[(requested >> (4 * i)) & 15U];
    hex[4] = '\0';
    printf("WARNING: Bios does not know about a parallel port at %s!\n", hex);
    return requested;
}
