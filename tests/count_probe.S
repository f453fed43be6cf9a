/* SPDX-License-Identifier: GPL-2.0-or-later */
/* A program of a known number of instructions, for v64sim's count: 100
   rounds of a two-instruction loop, a port read, and the exit call. */
        .text
        .globl _start
_start:
        mov $100, %ecx
1:      dec %ecx
        jnz 1b
        mov $0x37a, %dx
        in %dx, %al
        mov $1, %eax
        xor %ebx, %ebx
        int $0x80
