/* SPDX-License-Identifier: GPL-2.0-or-later */
/* mirror_child: a 32-bit process of known state for the tests of the
   emulated stretches' process mirror (mirror_test.cpp). It maps three
   pages: 10000000 read-only and filled with 5A, 10001000 writable and
   filled with 6B, 10002000 shared; loads EAX to EBP with 11111111 to
   77777777, st(0) with 1.5 and xmm3 with 00 01 .. 0F, clears CF and DF,
   and stops at an int3. Going on, it stores what it then holds on the
   writable page from 10001100 on (flags, EAX, EBX, ECX, EDX, ESI, EDI,
   EBP, ESP, st(0) as a double at 10001128, xmm3 at 10001130), and stops at
   a second int3. */
        .set SYS_EXIT, 1
        .set SYS_MPROTECT, 125
        .set SYS_MMAP2, 192
        .set PROT_READ, 1
        .set PROT_WRITE, 2
        .set MAP_SHARED, 1
        .set MAP_PRIVATE, 2
        .set MAP_FIXED, 0x10
        .set MAP_ANONYMOUS, 0x20
        .set READ_ONLY, 0x10000000
        .set WRITABLE, 0x10001000
        .set SHARED, 0x10002000
        .set RECORD, WRITABLE + 0x100

        .section .rodata
one_and_a_half:
        .double 1.5
xmm_value:
        .byte 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15

        .text
/* mmap2(%ebx, 4096, read and write, %esi | fixed | anonymous, -1, 0) */
map:
        mov $SYS_MMAP2, %eax
        mov $4096, %ecx
        mov $(PROT_READ | PROT_WRITE), %edx
        or $(MAP_FIXED | MAP_ANONYMOUS), %esi
        mov $-1, %edi
        push %ebp
        xor %ebp, %ebp
        int $0x80
        pop %ebp
        ret

/* 4096 bytes of %al from %edi on */
fill:
        mov $4096, %ecx
        cld
        rep stosb
        ret

        .globl _start
_start:
        mov $READ_ONLY, %ebx
        mov $MAP_PRIVATE, %esi
        call map
        mov $READ_ONLY, %edi
        mov $0x5A, %al
        call fill
        mov $SYS_MPROTECT, %eax
        mov $READ_ONLY, %ebx
        mov $4096, %ecx
        mov $PROT_READ, %edx
        int $0x80
        mov $WRITABLE, %ebx
        mov $MAP_PRIVATE, %esi
        call map
        mov $WRITABLE, %edi
        mov $0x6B, %al
        call fill
        mov $SHARED, %ebx
        mov $MAP_SHARED, %esi
        call map

        fldl one_and_a_half
        movups xmm_value, %xmm3
        mov $0x11111111, %eax
        mov $0x22222222, %ebx
        mov $0x33333333, %ecx
        mov $0x44444444, %edx
        mov $0x55555555, %esi
        mov $0x66666666, %edi
        mov $0x77777777, %ebp
        clc
        cld
        int3

        pushf
        popl RECORD
        mov %eax, RECORD + 0x04
        mov %ebx, RECORD + 0x08
        mov %ecx, RECORD + 0x0C
        mov %edx, RECORD + 0x10
        mov %esi, RECORD + 0x14
        mov %edi, RECORD + 0x18
        mov %ebp, RECORD + 0x1C
        mov %esp, RECORD + 0x20
        fstpl RECORD + 0x28
        movups %xmm3, RECORD + 0x30
        int3

        mov $SYS_EXIT, %eax
        xor %ebx, %ebx
        int $0x80

/* No executable stack: without this note the kernel makes every readable
   mapping executable, and the pages' rights would not be the ones asked. */
        .section .note.GNU-stack, "", @progbits
