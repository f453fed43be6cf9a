/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * Integer widths of romferry.
 *
 * The same sources build a 32-bit Linux program and a 16-bit DOS program.
 * `long` is 32 bits wide on both, `int` is 32 bits on Linux and 16 bits
 * under DOS; the types below name which of the two a value needs.
 */
#ifndef RFTYPES_H
#define RFTYPES_H

/* bcc has no `const`: its library headers define it away, so each source
   needs one of them before its own code. */
#include <stddef.h>

/* Byte counts, lengths and totals: 32 bits, signed, on both builds. */
typedef long rf_long;
typedef unsigned long rf_ulong;

/* Port addresses: 32 bits on Linux, 16 bits under DOS. */
typedef unsigned int rf_port;

/* Counts and indexes within one run of bytes: 0 to 32768. */
typedef unsigned int rf_count;

/* Fail the compile when a width is not what the code relies on. */
typedef char rf_long_is_32_bits[(sizeof(rf_long) == 4) ? 1 : -1];
typedef char rf_count_holds_32768[(sizeof(rf_count) >= 2) ? 1 : -1];

#endif
