/* SPDX-License-Identifier: GPL-2.0-or-later */
#include <string.h>
#include "link/link.h"

/* Takes what follows the last slash or backslash and fills all 11 bytes of `field`, with no dot
   and no terminator. */
void link_name83(const char *path, char *field)
{
    const char *name = path;
    const char *p;
    const char *ext;
    int i;

    memset(field, ' ', (size_t)LINK_NAME_SIZE);
    for (p = path; *p != '\0'; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    for (i = 0; i < 8 && name[i] != '\0' && name[i] != '.'; i++)
        field[i] = name[i];
    /* The last dot counts: "a.tar.gz" gives "a" and "gz". */
    ext = strrchr(name + i, '.');
    if (ext != 0)
        for (i = 0; i < 3 && ext[i + 1] != '\0'; i++)
            field[8 + i] = ext[i + 1];
}
