#include <stdlib.h>
#include <string.h>
#include "stream.h"
#include "../link/link.h"

/* The largest single read; some C libraries fail a read of RF_CHUNK. */
#define READ_PART 16384U

static rf_long sent; /* bytes sent to the unit so far */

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
    return n < (rf_long)RF_CHUNK ? (rf_count)n : RF_CHUNK;
}

int stream_image(FILE *f, rf_port base, rf_count swap, rf_long size,
                 rf_long length, unsigned char *buf, const char *prog,
                 const char *path)
{
    rf_long file_left = size;
    rf_long left = length;
    rf_count count;

    for (;;) {
        if (file_left > 0L && left > 0L)
            count = read_chunk(f, buf,
                               chunk_of(file_left < left ? file_left : left));
        else
            count = chunk_of(left);
        if (count == 0U)
            break;
        if (link_send(base, count, buf, swap)) {
            fprintf(stderr, "\n%s: Timeout while transmitting data to the "
                            "Doctor V64!\n", prog);
            fprintf(stderr, "Please check cables and connection.\n");
            exit(1);
        }
        sent += (rf_long)count;
        printf("\r%8ld Bytes sent.", sent);
        fflush(stdout);
        if (file_left > 0L) {
            file_left -= (rf_long)count;
            if (file_left <= 0L)
                memset(buf, 0, (size_t)RF_CHUNK);
        }
        left -= (rf_long)count;
    }
    if (file_left > 0L && left > 0L) {
        printf("\nWARNING: Short read, file may not have been transmitted "
               "completely!\n");
        fflush(stdout);
        fprintf(stderr, "%s: Could not read all of '%s': the Doctor V64 got "
                        "%ld bytes fewer than announced.\n", prog, path, left);
        exit(1);
    }
    printf("\nFile successfully transmitted!\n");
    fclose(f);
    return 0;
}
