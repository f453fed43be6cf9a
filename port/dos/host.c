/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * The operating system's services under DOS. The C library's own open
 * rewrites names on the way to DOS (lower case, a second '.' turned into
 * '_', long paths cut short), so the image is opened by DOS itself and
 * only then given to stdio.
 */
#include <stdio.h>
#include <unistd.h>
#include <dos.h>
#include "port/host.h"

#define DOS_OPEN_READ 0x3D00

/* In the C library, but not in its stdio.h. */
extern int fseek(FILE *f, long offset, int whence);

/* DOS 3 and later put the program's full path after the environment. */
const char *host_program_name(const char *argv0)
{
    static char path[128];
    unsigned int off = 0;
    unsigned int i;

    if (__envseg == 0U)
        return argv0;
    __set_es(__envseg);
    while (__peek_es(off) != 0 || __peek_es(off + 1U) != 0) {
        if (off > 32000U)
            return argv0;
        off++;
    }
    off += 2U; /* the environment's closing zeros */
    if (__deek_es(off) < 1)
        return argv0;
    off += 2U;
    for (i = 0; i + 1U < sizeof path; i++) {
        path[i] = (char)__peek_es(off + i);
        if (path[i] == '\0')
            break;
    }
    path[i] = '\0';
    return path[0] != '\0' ? path : argv0;
}

/* DOS gives a program no rights to give up. */
int host_drop_rights(void)
{
    return 0;
}

FILE *host_open_image(const char *path)
{
    union REGS r;
    FILE *f;

    r.x.ax = DOS_OPEN_READ;
    r.x.dx = (unsigned int)path;
    int86(0x21, &r, &r);
    if (r.x.cflag)
        return 0;
    f = fdopen((int)r.x.ax, "rb");
    if (f == 0)
        close((int)r.x.ax);
    return f;
}

/* The C library's ftell is wrong past 32767: ask DOS for the end. */
int host_file_size(FILE *f, rf_long *size)
{
    long end = lseek(fileno(f), 0L, SEEK_END);

    if (end == -1L)
        return HOST_SIZE_UNKNOWN;
    if (end < 0L) /* past 2 GiB on FAT32 */
        return HOST_SIZE_TOO_LARGE;
    *size = end;
    return 0;
}

int host_rewind(FILE *f)
{
    return fseek(f, 0L, SEEK_SET) != 0;
}
