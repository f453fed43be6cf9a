#include "../port.h"

rf_long port_file_size(FILE *f)
{
    long size;

    if (fseek(f, 0L, SEEK_END) != 0)
        return -1L;
    size = ftell(f);
    if (fseek(f, 0L, SEEK_SET) != 0)
        return -1L;
    return size;
}
