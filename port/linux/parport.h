/* SPDX-License-Identifier: GPL-2.0-or-later */
/* Which port bases this machine has parallel ports at. */
#ifndef PARPORT_H
#define PARPORT_H

#include "port/rftypes.h"

#define PARPORT_SYSDIR "/proc/sys/dev/parport"
#define PARPORT_IOPORTS "/proc/ioports"

/*
 * Whether the three registers from `base` are a parallel port: one of the
 * standard bases 0x378, 0x278 and 0x3BC, a port whose base-addr file below
 * `sysdir` names `base`, or within a parport range of `ioports`.
 */
int parport_listed(rf_port base, const char *sysdir, const char *ioports);

#endif
