/* SPDX-License-Identifier: GPL-2.0-or-later */
/* tables_probe64: a 64-bit program whose first stretch ends early, at a
   segment load, and whose second reads the last page but one of the
   address space, a kernel page no process can map (the 64-bit machine's
   own tables sit there in the emulator). Natively, and so under v64sim,
   the read ends it with SIGSEGV. */
	.data
buf:	.fill	32, 1, 0x5A
	.text
	.globl	_start
_start:
	movw	$0x378, %dx
	outb	%al, %dx		/* the first stretch begins after this */
	leaq	buf(%rip), %rsi
	leaq	buf+16(%rip), %rdi
	movl	$8, %ecx
	rep movsb			/* a block of its own before the load */
	movw	%ds, %ax
	movw	%ax, %es		/* a segment load: the stretch ends early */
	movw	$0x378, %dx
	outb	%al, %dx		/* the second stretch begins after this */
	movl	$20, %ecx
1:	movw	$0x378, %dx
	outb	%al, %dx
	movw	$0x37A, %dx
	inb	%dx, %al
	loop	1b
	movl	0xFFFFFFFFFFFFEA74, %eax
	movl	$1, %eax		/* exit(0), if the read came back, by */
	xorl	%ebx, %ebx		/* int 0x80, which a stretch runs up to */
	int	$0x80
