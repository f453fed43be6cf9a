#include <stdlib.h>
#include "image.h"
#include "../port/port.h"

#define MBIT_BYTES 131072L
#define ROUND_MASK 0x7FFFFFUL /* 64 Mbit less one byte */

static const unsigned char original_magic[4] = {0x80, 0x37, 0x12, 0x40};
static const unsigned char v64_magic[4] = {0x37, 0x80, 0x40, 0x12};

static int same4(const unsigned char *a, const unsigned char *b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && a[3] == b[3];
}

/* x >> 17 with the sign kept, whatever the compiler does with >>. */
static rf_long shift_mbit(rf_long x)
{
    return x < 0L ? ~(~x >> MBIT_SHIFT) : x >> MBIT_SHIFT;
}

void image_mbit(rf_long length, rf_long *whole, rf_long *hundredths)
{
    /* (L * 100) >> 17 == q * 100 + ((r * 100) >> 17) for L == q * 2^17 + r */
    rf_long q = shift_mbit(length);
    rf_long r = length - q * MBIT_BYTES;
    rf_long h = q * 100L + ((r * 100L) >> MBIT_SHIFT);

    *whole = q;
    *hundredths = h < 0L ? -((-h) % 100L) : h % 100L;
}

static rf_long transfer_length(rf_long size, rf_long setting)
{
    if (setting == LENGTH_FILE)
        return size;
    if (setting == LENGTH_ROUND_UP)
        return (rf_long)((((rf_ulong)size - 1UL) & ~ROUND_MASK) +
                         ROUND_MASK + 1UL);
    return setting;
}

rf_count image_probe(FILE *f, unsigned char *buf, int format,
                     rf_long setting, const char *prog, const char *path,
                     rf_long *size, rf_long *length)
{
    rf_long whole, hundredths;

    (void)fread(buf, (size_t)1, (size_t)4, f);
    if (format == FORMAT_DETECT) {
        if (same4(buf, original_magic))
            format = FORMAT_ORIGINAL;
        else if (same4(buf, v64_magic))
            format = FORMAT_V64;
        else {
            fprintf(stderr, "%s: Could not detect type of image '%s', "
                            "use commandline to override.\n", prog, path);
            exit(1);
        }
    }
    printf("The image '%s' is in %s format.\n", path,
           format == FORMAT_ORIGINAL ? "original (not swapped)"
                                     : "V64 (byte-swapped)");
    *size = port_file_size(f);
    if (*size < 0L) {
        fprintf(stderr, "%s: Could not determine the size of '%s'.\n", prog,
                path);
        exit(1);
    }
    *length = transfer_length(*size, setting);
    image_mbit(*length, &whole, &hundredths);
    printf("%8ld bytes (%ld.%ld Mbit) will be transmitted.\n", *length, whole,
           hundredths);
    return (rf_count)(format ^ 1);
}
