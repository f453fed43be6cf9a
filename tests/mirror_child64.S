/* SPDX-License-Identifier: GPL-2.0-or-later */
/* mirror_child64: a 64-bit process of known state for the tests of the
   emulated stretches' 64-bit machine (mirror_test.cpp). It maps the page
   10001000 writable and filled with 6B; loads RAX, RBX, RCX, RDX, RSI,
   RDI, RBP and R8 to R15 with 0101010101010101 to 0F0F0F0F0F0F0F0F
   (RAX 01.., RBX 02.. and so on, R15 0F..) and XMM8 to XMM15 with the
   bytes 80 81 .. FF, 16 to a register; clears CF and DF, and stops at an
   int3. Going on, it stores what it then holds on the writable page from
   10001100 on (RFLAGS, then the 15 registers in that order, 8 bytes each,
   RSP at 10001180 and XMM8 to XMM15 from 10001200 on), and stops at a
   second int3. */
        .set SYS_MMAP, 9
        .set SYS_EXIT, 60
        .set PROT_READ, 1
        .set PROT_WRITE, 2
        .set MAP_PRIVATE, 2
        .set MAP_FIXED, 0x10
        .set MAP_ANONYMOUS, 0x20
        .set WRITABLE, 0x10001000
        .set RECORD, WRITABLE + 0x100
        .set RECORD_RSP, RECORD + 0x80
        .set RECORD_XMM, RECORD + 0x100

        .section .rodata
        .balign 16
xmm_values:
        .byte 0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F
        .byte 0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F
        .byte 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF
        .byte 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF
        .byte 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF
        .byte 0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF
        .byte 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF
        .byte 0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF

        .text
        .globl _start
_start:
        /* mmap(WRITABLE, 4096, read and write, private | fixed | anonymous, -1, 0) */
        mov $SYS_MMAP, %eax
        mov $WRITABLE, %edi
        mov $4096, %esi
        mov $(PROT_READ | PROT_WRITE), %edx
        mov $(MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS), %r10d
        mov $-1, %r8
        xor %r9d, %r9d
        syscall
        mov $WRITABLE, %edi
        mov $0x6B, %al
        mov $4096, %ecx
        cld
        rep stosb

        lea xmm_values(%rip), %rax
        movdqa 0x00(%rax), %xmm8
        movdqa 0x10(%rax), %xmm9
        movdqa 0x20(%rax), %xmm10
        movdqa 0x30(%rax), %xmm11
        movdqa 0x40(%rax), %xmm12
        movdqa 0x50(%rax), %xmm13
        movdqa 0x60(%rax), %xmm14
        movdqa 0x70(%rax), %xmm15
        movabs $0x0101010101010101, %rax
        movabs $0x0202020202020202, %rbx
        movabs $0x0303030303030303, %rcx
        movabs $0x0404040404040404, %rdx
        movabs $0x0505050505050505, %rsi
        movabs $0x0606060606060606, %rdi
        movabs $0x0707070707070707, %rbp
        movabs $0x0808080808080808, %r8
        movabs $0x0909090909090909, %r9
        movabs $0x0A0A0A0A0A0A0A0A, %r10
        movabs $0x0B0B0B0B0B0B0B0B, %r11
        movabs $0x0C0C0C0C0C0C0C0C, %r12
        movabs $0x0D0D0D0D0D0D0D0D, %r13
        movabs $0x0E0E0E0E0E0E0E0E, %r14
        movabs $0x0F0F0F0F0F0F0F0F, %r15
        clc
        cld
        int3

        pushfq
        popq RECORD
        mov %rax, RECORD + 0x08
        mov %rbx, RECORD + 0x10
        mov %rcx, RECORD + 0x18
        mov %rdx, RECORD + 0x20
        mov %rsi, RECORD + 0x28
        mov %rdi, RECORD + 0x30
        mov %rbp, RECORD + 0x38
        mov %r8, RECORD + 0x40
        mov %r9, RECORD + 0x48
        mov %r10, RECORD + 0x50
        mov %r11, RECORD + 0x58
        mov %r12, RECORD + 0x60
        mov %r13, RECORD + 0x68
        mov %r14, RECORD + 0x70
        mov %r15, RECORD + 0x78
        mov %rsp, RECORD_RSP
        movdqu %xmm8, RECORD_XMM + 0x00
        movdqu %xmm9, RECORD_XMM + 0x10
        movdqu %xmm10, RECORD_XMM + 0x20
        movdqu %xmm11, RECORD_XMM + 0x30
        movdqu %xmm12, RECORD_XMM + 0x40
        movdqu %xmm13, RECORD_XMM + 0x50
        movdqu %xmm14, RECORD_XMM + 0x60
        movdqu %xmm15, RECORD_XMM + 0x70
        int3

        mov $SYS_EXIT, %eax
        xor %edi, %edi
        syscall

/* No executable stack: without this note the kernel makes every readable
   mapping executable, and the pages' rights would not be the ones asked. */
        .section .note.GNU-stack, "", @progbits
