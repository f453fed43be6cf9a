/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * The option scans of the command line. Each returns what the C library's
 * sscanf returns for the same text with the format named (the number of
 * conversions, or -1 when the text holds nothing but white space), and sets
 * the value only when the number was converted. They exist because not
 * every C library the program is built with scans these formats alike.
 * The decimal scans also set *outside, when they convert a number, to 1
 * if it lies outside the 32-bit range (the value is then saturated, as
 * sscanf saturates it) and to 0 if not.
 */
#ifndef SCAN_H
#define SCAN_H

#include "port/rftypes.h"

/* sscanf(text, "%x%s", value, scratch) */
int scan_hex(const char *text, rf_ulong *value);

/* sscanf(text, "%ld%s", value, scratch) */
int scan_dec(const char *text, rf_long *value, int *outside);

/* sscanf(text, "%ldM%s", value, scratch) */
int scan_dec_mbit(const char *text, rf_long *value, int *outside);

#endif
