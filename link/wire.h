/* SPDX-License-Identifier: GPL-2.0-or-later */
/*
 * The port's registers and bits as the Doctor V64 link drives them. The
 * host writes the data register and the control register, and reads the
 * control register back: bit 0 shows its own strobe, bits 1 and 3 the
 * unit's answers.
 */
#ifndef WIRE_H
#define WIRE_H

#define DATA(base) (base)
#define CONTROL(base) ((base) + 2U)

#define BIT_STROBE 0x01 /* the host's strobe, as it last wrote it */
#define BIT_ACK 0x02    /* the unit's acknowledgement: follows the strobe */
#define BIT_SELECT 0x04 /* set in every control value but a handshake call */
#define BIT_READY 0x08  /* the unit's handshake answer */

#define CONTROL_IDLE BIT_SELECT                  /* 0x04: strobe low */
#define CONTROL_STROBE (BIT_SELECT | BIT_STROBE) /* 0x05: strobe high */
#define CONTROL_CALL 0x00 /* the handshake's call for the unit's answer */

/* Reads of the control register a byte's acknowledgement may take. */
#define ACK_READS 65536L

#endif
