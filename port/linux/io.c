/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Register access on Linux, once port_setup has been granted the ports. */
#include "port/port.h"

void port_out(rf_port addr, unsigned char value)
{
    unsigned short p = (unsigned short)addr;
    __asm__ __volatile__("outb %b0, %w1" : : "a"(value), "Nd"(p));
}

unsigned char port_in(rf_port addr)
{
    unsigned short p = (unsigned short)addr;
    unsigned char value;
    __asm__ __volatile__("inb %w1, %b0" : "=a"(value) : "Nd"(p));
    return value;
}
