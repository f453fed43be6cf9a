/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * The byte loop: each byte waits for the acknowledgement of the one before,
 * goes onto the data register, and flips the strobe. The two halves of the
 * toggle are written out each in a straight line, and a wait that is not
 * over at its first read goes on in a function of its own, so that a byte
 * for a prompt unit costs little more than its four port accesses.
 */
#include "link/link.h"
#include "link/wire.h"
#include "port/port.h"

/*
 * The rest of a wait whose first read did not show bit 1 at `ack`: 0 once
 * a read shows it within the wait's ACK_READS reads, 1 when none does.
 */
static int wait_ack(rf_port control, int ack)
{
    rf_long left;

    for (left = ACK_READS - 1L; left > 0L; left--)
        if ((port_in(control) & BIT_ACK) == ack)
            return 0;
    return 1;
}

int link_run(rf_port base, rf_count count, const unsigned char *buf,
             rf_count swap)
{
    rf_port control = CONTROL(base);
    rf_count i;

    for (i = 0; i < count; i++) {
        /* The strobe's level is kept only in the register: read it back to
           know which way to flip it. This read is not part of the wait. */
        if (port_in(control) & BIT_STROBE) {
            if ((port_in(control) & BIT_ACK) == 0 && wait_ack(control, BIT_ACK))
                return 1;
            port_out(DATA(base), buf[i ^ swap]);
            port_out(control, CONTROL_IDLE);
        } else {
            if ((port_in(control) & BIT_ACK) != 0 && wait_ack(control, 0))
                return 1;
            port_out(DATA(base), buf[i ^ swap]);
            port_out(control, CONTROL_STROBE);
        }
    }
    return 0;
}
