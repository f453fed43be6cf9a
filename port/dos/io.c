/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * Register access under DOS: real mode needs no permission for the port
 * instructions. bcc passes arguments on the stack, the first at [sp+2].
 */
#include "port/port.h"

#asm
    export _port_out
_port_out:
    mov bx, sp
    mov dx, [bx+2]
    mov al, [bx+4]
    out dx, al
    ret

    export _port_in
_port_in:
    mov bx, sp
    mov dx, [bx+2]
    in al, dx
    xor ah, ah
    ret
#endasm
