/* SPDX-License-Identifier: GPL-2.0-or-later */
#include "port/port.h"

/* Both builds: bcc's printf shows %X in lower case. */
const char *port_hex(rf_port port)
{
    static const char digits[] = "0123456789ABCDEF";
    static char text[2 * sizeof(rf_port) + 1];
    char reversed[2 * sizeof(rf_port)];
    int n = 0;
    int i = 0;

    do {
        reversed[n++] = digits[port & 15U];
        port >>= 4;
    } while (port != 0U);
    while (n < 4)
        reversed[n++] = '0';
    while (n > 0)
        text[i++] = reversed[--n];
    text[i] = '\0';
    return text;
}
