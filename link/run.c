/*
 * The byte loop: each byte waits for the acknowledgement of the one before,
 * goes onto the data register, and flips the strobe.
 */
#include "link.h"
#include "wire.h"
#include "../port/port.h"

int link_run(rf_port base, rf_count count, const unsigned char *buf,
             rf_count swap)
{
    rf_count i;
    rf_long left;
    int want;
    unsigned char strobe;

    for (i = 0; i < count; i++) {
        /* The strobe's level is kept only in the register: read it back to
           know which way to flip it. This read is not part of the wait. */
        if (port_in(CONTROL(base)) & BIT_STROBE) {
            want = BIT_ACK;
            strobe = CONTROL_IDLE;
        } else {
            want = 0;
            strobe = CONTROL_STROBE;
        }
        for (left = ACK_READS; left > 0L; left--)
            if ((port_in(CONTROL(base)) & BIT_ACK) == want)
                break;
        if (left == 0L)
            return 1;
        port_out(DATA(base), buf[i ^ swap]);
        port_out(CONTROL(base), strobe);
    }
    return 0;
}
