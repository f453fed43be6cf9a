/* SPDX-License-Identifier: GPL-2.0-or-later */
#include <string.h>
#include "upload/stream.h"
#include "upload/messages.h"
#include "link/link.h"

/* The largest single read; some C libraries fail a read of STREAM_CHUNK. */
#define READ_PART 16384U

/* Reads up to `want` bytes into buf; returns how many arrived. */
static rf_count read_chunk(FILE *f, unsigned char *buf, rf_count want)
{
    rf_count got = 0;
    rf_count part;
    rf_count n;

    while (got < want) {
        part = want - got < READ_PART ? want - got : READ_PART;
        n = (rf_count)fread(buf + got, (size_t)1, (size_t)part, f);
        got += n;
        if (n < part)
            break;
    }
    return got;
}

/* n, but at most one chunk and at least 0. */
static rf_count chunk_of(rf_long n)
{
    if (n <= 0L)
        return 0U;
    return n < (rf_long)STREAM_CHUNK ? (rf_count)n : STREAM_CHUNK;
}

int stream_image(FILE *f, rf_port base, rf_count swap, rf_long size,
                 rf_long length, unsigned char *buf, rf_long *missing)
{
    rf_long file_left = size;
    rf_long left = length;
    rf_count count;
    int zeros = 0; /* buf holds nothing but zero bytes */

    for (;;) {
        if (file_left > 0L && left > 0L) {
            count = read_chunk(f, buf,
                               chunk_of(file_left < left ? file_left : left));
            file_left -= (rf_long)count;
        } else {
            count = chunk_of(left);
            /* Past the file's end the unit gets zero bytes, always. */
            if (count != 0U && !zeros) {
                memset(buf, 0, (size_t)STREAM_CHUNK);
                zeros = 1;
            }
        }
        if (count == 0U)
            break;
        if (link_send(base, count, buf, swap))
            return STREAM_TIMEOUT;
        left -= (rf_long)count;
        printf(TEXT_PROGRESS, (long)(length - left));
        fflush(stdout);
    }
    if (file_left > 0L && left > 0L) {
        *missing = left;
        return STREAM_SHORT_READ;
    }
    return STREAM_COMPLETE;
}
