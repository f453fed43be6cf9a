/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * DOSPOKE OP: does one thing the emulated PC must refuse, for its tests.
 *   int10  a BIOS video call        ah09   a DOS service it lacks
 *   inw    a word-wide port read    stray  a write to port 0080
 *   ud     an undefined opcode      write  opening a file for writing
 */
#include <stdio.h>
#include <string.h>

static void poke(op)
char *op;
{
    if (strcmp(op, "int10") == 0) {
#asm
        mov ax, #$0E41
        int $10
#endasm
    }
    if (strcmp(op, "ah09") == 0) {
#asm
        mov ah, #$09
        int $21
#endasm
    }
    if (strcmp(op, "inw") == 0) {
#asm
        mov dx, #$378
        in ax, dx
#endasm
    }
    if (strcmp(op, "stray") == 0) {
#asm
        mov dx, #$80
        mov al, #1
        out dx, al
#endasm
    }
    if (strcmp(op, "ud") == 0) {
#asm
        db $0F, $0B
#endasm
    }
    if (strcmp(op, "write") == 0)
        fopen("NEW.TXT", "w");
}

int main(argc, argv)
int argc;
char **argv;
{
    if (argc < 2)
        return 9;
    poke(argv[1]);
    printf("still running\n");
    return 4;
}
