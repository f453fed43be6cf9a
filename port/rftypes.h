/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * Integer widths of romferry.
 *
 * The same sources build a 32-bit and a 64-bit Linux program and a 16-bit
 * DOS program. `long` is 32 bits wide on i386 and under DOS and 64 bits on
 * x86-64; `int` is 32 bits on Linux and 16 bits under DOS. The types below
 * name the width a value needs, and each build's type of that width: the
 * program's arithmetic is the same 32-bit arithmetic on all three.
 *
 * printf takes an rf_long cast to long, for the messages' "%ld".
 */
#ifndef RFTYPES_H
#define RFTYPES_H

/* bcc has no `const`: its library headers define it away, so each source
   needs one of them before its own code. */
#include <stddef.h>
#include <limits.h>

/* Byte counts, lengths and totals: 32 bits, signed, on every build. */
#if LONG_MAX > 2147483647L
typedef int rf_long;
typedef unsigned int rf_ulong;
#else
typedef long rf_long;
typedef unsigned long rf_ulong;
#endif

/* Port addresses: 32 bits on Linux, 16 bits under DOS. */
typedef unsigned int rf_port;

/* Counts and indexes within one run of bytes: 0 to 32768. */
typedef unsigned int rf_count;

/* Fail the compile when a width is not what the code relies on. */
typedef char rf_long_is_32_bits[(sizeof(rf_long) == 4) ? 1 : -1];
typedef char rf_ulong_is_32_bits[(sizeof(rf_ulong) == 4) ? 1 : -1];
typedef char rf_count_holds_32768[(sizeof(rf_count) >= 2) ? 1 : -1];

#endif
