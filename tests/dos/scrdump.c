/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * SCRDUMP FILE: writes the text on the colour screen (B800:0000, 80 by 25)
 * to FILE, one line each, without trailing spaces: what a program wrote to
 * the console, its standard error among it.
 */
#include <stdio.h>
#include <bios.h>

int main(argc, argv)
int argc;
char **argv;
{
    FILE *f;
    char line[81];
    int row, col, end;

    if (argc < 2 || (f = fopen(argv[1], "w")) == 0)
        return 1;
    for (row = 0; row < 25; row++) {
        end = 0;
        for (col = 0; col < 80; col++) {
            __set_es(0xB800);
            line[col] = (char)__peek_es((row * 80 + col) * 2);
            if (line[col] != ' ')
                end = col + 1;
        }
        line[end] = '\0';
        fprintf(f, "%s\n", line);
    }
    fclose(f);
    return 0;
}
