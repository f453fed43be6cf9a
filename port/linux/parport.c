/* SPDX-License-Identifier: GPL-2.0-or-later */
#include <stdio.h>
#include <string.h>
#include <dirent.h>
#include "port/linux/parport.h"

static const rf_port standard_bases[] = {0x378, 0x278, 0x3BC};

/* sysdir/NAME/base-addr holds the base in decimal, then the upper base. */
static int in_sysdir(rf_port base, const char *sysdir)
{
    char path[512];
    DIR *dir = opendir(sysdir);
    struct dirent *e;
    FILE *f;
    unsigned long listed;
    int found = 0;

    if (dir == 0)
        return 0;
    while (!found && (e = readdir(dir)) != 0) {
        if (e->d_name[0] == '.' ||
            snprintf(path, sizeof path, "%s/%s/base-addr", sysdir, e->d_name) >= (int)sizeof path)
            continue;
        f = fopen(path, "r");
        if (f == 0)
            continue;
        found = fscanf(f, "%lu", &listed) == 1 && listed == (unsigned long)base;
        fclose(f);
    }
    closedir(dir);
    return found;
}

/* Lines such as "  0378-037a : parport0". */
static int in_ioports(rf_port base, const char *ioports)
{
    char line[256];
    char name[64];
    unsigned int first, last;
    int found = 0;
    FILE *f = fopen(ioports, "r");

    if (f == 0)
        return 0;
    while (!found && fgets(line, (int)sizeof line, f) != 0)
        found = sscanf(line, " %x-%x : %63s", &first, &last, name) == 3 &&
                strncmp(name, "parport", 7) == 0 && first <= base && base + 2U <= last &&
                base + 2U > base;
    fclose(f);
    return found;
}

int parport_listed(rf_port base, const char *sysdir, const char *ioports)
{
    unsigned int i;

    for (i = 0; i < sizeof standard_bases / sizeof standard_bases[0]; i++)
        if (base == standard_bases[i])
            return 1;
    return in_sysdir(base, sysdir) || in_ioports(base, ioports);
}
