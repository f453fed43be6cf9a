#include <string.h>
#include "link.h"
#include "../port/port.h"

#define DATA(base) (base)
#define CONTROL(base) ((base) + 2U)

#define HANDSHAKE_POLLS 8192
#define ACK_READS 65536L

#define BIT_STROBE 0x01
#define BIT_ACK 0x02
#define BIT_READY 0x08

/*
 * The handshake: in each step the host may put a byte on the data register,
 * writes the control register, and waits for bit 3 to show the unit's
 * answer. One budget of failed reads serves all five waits.
 */
#define NO_DATA (-1)

struct step {
    int data;
    unsigned char control;
    int ready;
};

static const struct step handshake[] = {
    {0x00, 0x04, 0},
    {0xAA, 0x00, BIT_READY},
    {NO_DATA, 0x04, 0},
    {0x55, 0x00, BIT_READY},
    {NO_DATA, 0x04, 0},
};

int link_handshake(rf_port base)
{
    int polls = 0;
    int i;

    for (i = 0; i < (int)(sizeof handshake / sizeof handshake[0]); i++) {
        if (handshake[i].data != NO_DATA)
            port_out(DATA(base), (unsigned char)handshake[i].data);
        port_out(CONTROL(base), handshake[i].control);
        while ((port_in(CONTROL(base)) & BIT_READY) != handshake[i].ready) {
            if (++polls >= HANDSHAKE_POLLS) {
                port_out(CONTROL(base), 0x04);
                return 1;
            }
        }
    }
    return 0;
}

int link_send(rf_port base, rf_count count, const unsigned char *buf,
              rf_count swap)
{
    rf_count i;
    rf_long left;
    int want;
    unsigned char strobe;

    for (i = 0; i < count; i++) {
        if (port_in(CONTROL(base)) & BIT_STROBE) {
            want = BIT_ACK;
            strobe = 0x04;
        } else {
            want = 0;
            strobe = 0x05;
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

void link_name83(const char *path, char *field)
{
    const char *name = path;
    const char *p;
    const char *ext;
    int i;

    memset(field, ' ', (size_t)LINK_NAME_SIZE);
    for (p = path; *p != '\0'; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    for (i = 0; i < 8 && name[i] != '\0' && name[i] != '.'; i++)
        field[i] = name[i];
    ext = strrchr(name + i, '.');
    if (ext != 0)
        for (i = 0; i < 3 && ext[i + 1] != '\0'; i++)
            field[8 + i] = ext[i + 1];
}

int link_header(rf_port base, const char *path, rf_long length)
{
    static const char command[] = "GD6R\001";
    unsigned char size[4];
    char name[LINK_NAME_SIZE];
    rf_ulong n = (rf_ulong)length;

    size[0] = (unsigned char)(n & 0xFFUL);
    size[1] = (unsigned char)((n >> 8) & 0xFFUL);
    size[2] = (unsigned char)((n >> 16) & 0xFFUL);
    size[3] = (unsigned char)((n >> 24) & 0xFFUL);
    link_name83(path, name);
    if (link_send(base, (rf_count)strlen(command),
                  (const unsigned char *)command, 0U))
        return 1;
    if (link_send(base, 4U, size, 0U))
        return 1;
    return link_send(base, (rf_count)LINK_NAME_SIZE,
                     (const unsigned char *)name, 0U);
}
