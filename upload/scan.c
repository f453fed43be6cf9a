/* SPDX-License-Identifier: GPL-2.0-or-later */
#include "upload/scan.h"

#define ULONG_ALL 0xFFFFFFFFUL
#define LONG_TOP 0x7FFFFFFFUL

static int is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

static const char *skip_space(const char *s)
{
    while (is_space((unsigned char)*s))
        s++;
    return s;
}

/* What a trailing %s adds to the count: 1 if any text but white space. */
static int rest(const char *s)
{
    return *skip_space(s) != '\0' ? 1 : 0;
}

static int digit(int c, int base)
{
    int d = -1;

    if (c >= '0' && c <= '9')
        d = c - '0';
    else if (c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
    return d < base ? d : -1;
}

/*
 * Reads a number as the scans do: white space, a sign, in base 16 a 0x
 * prefix, digits. *mag gets the magnitude, or *over is set when it does not
 * fit in 32 bits. Returns the text after the number, or 0 when no number is there; *end
 * then tells whether the text ran out before anything was seen.
 */
static const char *number(const char *s, int base, rf_ulong *mag, int *neg,
                          int *over, int *end)
{
    int d;
    int seen = 0;

    *mag = 0UL;
    *neg = 0;
    *over = 0;
    s = skip_space(s);
    *end = *s == '\0';
    if (*s == '-' || *s == '+') {
        *neg = *s == '-';
        s++;
    }
    if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        seen = 1;
        s += 2;
    }
    for (; (d = digit((unsigned char)*s, base)) >= 0; s++) {
        seen = 1;
        if (*mag > (ULONG_ALL - (rf_ulong)d) / (rf_ulong)base)
            *over = 1;
        else
            *mag = *mag * (rf_ulong)base + (rf_ulong)d;
    }
    return seen ? s : 0;
}

int scan_hex(const char *text, rf_ulong *value)
{
    rf_ulong mag;
    int neg, over, end;
    const char *s = number(text, 16, &mag, &neg, &over, &end);

    if (s == 0)
        return end ? -1 : 0;
    if (over)
        *value = ULONG_ALL;
    else
        *value = neg ? (0UL - mag) & ULONG_ALL : mag;
    return 1 + rest(s);
}

/*
 * Reads a decimal long, saturated as the scans do; 0 when there is none.
 * *outside is set to 1 when the number was outside 32 bits, 0 otherwise.
 */
static const char *dec(const char *text, rf_long *value, int *outside,
                       int *end)
{
    rf_ulong mag;
    int neg, over;
    const char *s = number(text, 10, &mag, &neg, &over, end);

    if (s == 0)
        return 0;
    *outside = over || mag > LONG_TOP + (neg ? 1UL : 0UL);
    if (!neg)
        *value = *outside ? (rf_long)LONG_TOP : (rf_long)mag;
    else if (*outside || mag > LONG_TOP)
        *value = -(rf_long)LONG_TOP - 1L;
    else
        *value = -(rf_long)mag;
    return s;
}

int scan_dec(const char *text, rf_long *value, int *outside)
{
    int end;
    const char *s = dec(text, value, outside, &end);

    if (s == 0)
        return end ? -1 : 0;
    return 1 + rest(s);
}

int scan_dec_mbit(const char *text, rf_long *value, int *outside)
{
    int end;
    const char *s = dec(text, value, outside, &end);

    if (s == 0)
        return end ? -1 : 0;
    return *s == 'M' ? 1 + rest(s + 1) : 1;
}
